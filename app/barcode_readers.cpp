// The main window's side of the goods catalogue and the barcode readers.
#include "app/barcode_readers.h"

#include "app/test_dialog.h"
#include "devices/cteckavlakno.h"
#include "devices/cteckavlakno2.h"
#include "devices/prectenkod.h"

namespace nobrel::app {

wxDEFINE_EVENT(EVT_CTECKA, wxThreadEvent);
wxDEFINE_EVENT(EVT_CTECKA_MESSAGE, wxThreadEvent);

void testDialog::ensure_goods_table()
{
    if (host_.catalogue) host_.catalogue->zalozzbozi();
}

devices::ReaderLink& testDialog::reader_link()
{
    if (!readers_) {
        // Called on the readers' threads; the link posts nothing once the window closes it.
        readers_ = std::make_shared<devices::ReaderLink>([this](devices::ReaderNote note) {
            auto* event = new wxThreadEvent(note.kind == devices::ReaderNote::Kind::code ? EVT_CTECKA
                                                                                       : EVT_CTECKA_MESSAGE);
            event->SetString(wxString::FromUTF8(note.text.data(), note.text.size()));
            wxQueueEvent(this, event);
        });
    }
    return *readers_;
}

void testDialog::bind_reader_events()
{
    // Bound once for each reader; the handlers do not pass the event on, so it is handled once.
    Bind(EVT_CTECKA, &testDialog::prectenkod, this);
    Bind(EVT_CTECKA_MESSAGE, &testDialog::on_reader_message, this);
}

void testDialog::start_serial_reader(int port)
{
    reader_link().start([reader = devices::cteckavlakno(port, devices::SerialPortNames{"."})](
                            devices::ReaderLink& link) { reader.run(link); });
    bind_reader_events();
}

void testDialog::start_usb_reader(const std::string& product_piece)
{
    if (!host_.hid_devices) host_.hid_devices = devices::hidapi_devices();
    reader_link().start([reader = devices::cteckavlakno2(product_piece, host_.hid_devices)](
                            devices::ReaderLink& link) { reader.run(link); });
    bind_reader_events();
}

void testDialog::prectenkod(wxThreadEvent& event)
{
    const std::string text = event.GetString().utf8_string();
    // Queued like every page event: the lookup runs a script in the page.
    page_->post([this, text] {
        if (!host_.catalogue) return;
        if (!host_.keys && !keys_) keys_ = std::make_unique<XTestKeypad>();
        devices::prectenkod(text, {host_.settings.ctecka_vlozit, host_.keys ? *host_.keys : *keys_,
                                   host_.poslednikod, *host_.catalogue, *page_, &host_.learning});
    });
}

void testDialog::on_reader_message(wxThreadEvent& event)
{
    const std::string text = event.GetString().utf8_string();
    // The toolkit shows no boxes from other threads; the main thread shows it between page events.
    page_->post([this, text] { host_.dialogs.message("Message", text); });
}

void testDialog::close_readers()
{
    // The readers run detached; they end at their next pause, a read at most later.
    if (readers_) readers_->close(std::chrono::seconds(2));
}

}  // namespace nobrel::app
