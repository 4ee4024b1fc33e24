/*
 * Works out where a receipt's PDF belongs and draws it there with Cairo and Pango. The whole
 * document is first collected in memory through a stream callback and reaches the disk in a single
 * atomic write, so a drawing that fails leaves an earlier file untouched. The path functions only
 * compute names; folders are created just before the write.
 */
#include "devices/pdf_copy.h"

#include "core/atomic_file.h"
#include "core/text_file.h"

#include <cairo-pdf.h>
#include <sys/stat.h>
#include <cairo.h>
#include <memory>
#include <pango/pangocairo.h>
#include <time.h>
#include <vector>

namespace nobrel::devices {
namespace {

// A PDF point is 1/72 inch and an inch is 25.4 mm, so A4 comes to about 595.3 by 841.9 points.
constexpr double points_per_mm = 72.0 / 25.4;
constexpr double a4_width = 210 * points_per_mm;
constexpr double a4_height = 297 * points_per_mm;

// These deleters let unique_ptr release the C objects on every way out, including the early return
// on a failed surface.
struct CairoSurfaceFree {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct CairoFree {
    void operator()(cairo_t* cairo) const { cairo_destroy(cairo); }
};
struct GObjectFree {
    void operator()(void* object) const { g_object_unref(object); }
};
struct FontOptionsFree {
    void operator()(cairo_font_options_t* options) const { cairo_font_options_destroy(options); }
};
struct FontDescriptionFree {
    void operator()(PangoFontDescription* font) const { pango_font_description_free(font); }
};

// Cairo calls this repeatedly with consecutive pieces of the document; the closure is the string
// that gathers them.
cairo_status_t append_to_string(void* closure, const unsigned char* data, unsigned int length)
{
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::filesystem::path pdf_base_folder(const std::filesystem::path& working_folder,
                                      const std::filesystem::path& program_folder)
{
    return installed_by_package(program_folder) ? working_folder : program_folder;
}

std::filesystem::path pdf_copy_path(const std::filesystem::path& pdf_base, const std::string& cislo_uctenky,
                                    std::chrono::system_clock::time_point at)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    // The reentrant form fills a local buffer, so other threads converting times cannot disturb
    // it.
    localtime_r(&seconds, &local);
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "%d.%m.%Y %H_%M_%S", &local);
    // Receipt 12 printed on 15 December 2026 at 09:05:03 becomes "12-15.12.2026 09_05_03.pdf". Two
    // copies of one receipt within the same second share a name, and the later replaces the
    // earlier.
    return pdf_base / "uctenky" / (cislo_uctenky + "-" + stamp + ".pdf");
}

bool write_pdf_copy(const std::filesystem::path& path, std::string_view receipt_text, const PrintLayout& layout)
{
    const double width = layout.landscape ? a4_height : a4_width;
    const double height = layout.landscape ? a4_width : a4_height;
    const double margin = layout.margin_mm * points_per_mm;

    // Declared outside the block because the surface writes into it until it is finished, so the
    // string must outlive the surface.
    std::string document;
    {
        std::unique_ptr<cairo_surface_t, CairoSurfaceFree> surface(
            cairo_pdf_surface_create_for_stream(append_to_string, &document, width, height));
        cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_TITLE, pdf_title);
        cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_SUBJECT, pdf_subject);
        cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_CREATOR, "Nobrel");
        std::unique_ptr<cairo_t, CairoFree> cairo(cairo_create(surface.get()));

        std::unique_ptr<PangoLayout, GObjectFree> text(pango_cairo_create_layout(cairo.get()));
        // One point per unit: the surface counts in points, Pango by default at 96 dots per inch.
        // Unhinted, unrounded metrics keep every character exactly one advance wide on paper.
        PangoContext* context = pango_layout_get_context(text.get());
        pango_cairo_context_set_resolution(context, 72);
        std::unique_ptr<cairo_font_options_t, FontOptionsFree> options(cairo_font_options_create());
        cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_hint_style(options.get(), CAIRO_HINT_STYLE_NONE);
        pango_cairo_context_set_font_options(context, options.get());
        pango_context_set_round_glyph_positions(context, FALSE);
        std::unique_ptr<PangoFontDescription, FontDescriptionFree> font(pango_font_description_new());
        pango_font_description_set_family(font.get(), receipt_font);
        // Pango counts font sizes in 1/1024 point: size 8 is passed as 8192.
        pango_font_description_set_size(font.get(), layout.base_size * PANGO_SCALE);
        pango_layout_set_font_description(text.get(), font.get());
        // The layout already existed when its context was changed, so it has to be told to drop
        // what it had computed from the old settings.
        pango_layout_context_changed(text.get());

        // As the print page shows it: the receipt, four more lines, lines never wrapped.
        std::vector<TextLine> lines = split_lines(std::string(receipt_text) + "\n\n\n\n");
        double y = margin;
        for (const TextLine& line : lines) {
            pango_layout_set_text(text.get(), line.text.data(), static_cast<int>(line.text.size()));
            int line_width = 0, line_height = 0;
            pango_layout_get_size(text.get(), &line_width, &line_height);
            const double h = static_cast<double>(line_height) / PANGO_SCALE;
            if (y + h > height - margin && y > margin) {
                cairo_show_page(cairo.get());
                y = margin;
            }
            cairo_move_to(cairo.get(), margin, y);
            pango_cairo_show_layout(cairo.get(), text.get());
            y += h;
        }
        // Finishing flushes the remaining bytes through the callback. Only after it is the
        // document complete and the status final.
        cairo_surface_finish(surface.get());
        if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return false;
    }

    std::error_code error;
    // Only the folders above the last one are made here, with default permissions; the last is
    // made separately so that it is private from the start. One that already exists keeps its
    // mode.
    std::filesystem::create_directories(path.parent_path().parent_path(), error);
    ::mkdir(path.parent_path().c_str(), 0700);
    return write_file_atomically(path, document, 0600);
}

}  // namespace nobrel::devices
