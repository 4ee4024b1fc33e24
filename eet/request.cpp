/*
 * Builds the still unsigned EET request by filling the placeholders of a fixed SOAP envelope, and
 * reads the receipt number and BKP back out of such a text. The random identifiers and the local
 * time with its offset that go into it are made here too. The codes and the certificate arrive
 * finished, so they have to be computed before the request is put together.
 */
#include "eet/request.h"

#include "eet/xml_text.h"
#include "receipts/posix_regex.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <sys/random.h>
#include <utility>
#include <vector>

namespace nobrel::eet {

// Some placeholders stand twice because the two places must agree: qor_idreference links the
// signature's Reference to the Body, and qor_idbinarysecuritytoken links the key information to
// the certificate. The optional attributes, such as qor_overeni and the qor_dph ones, follow the
// text before them without a space, so a value that is not empty must bring its own leading space,
// and an empty one leaves nothing behind. DigestValue and SignatureValue stay empty here.
const std::string_view sablonaeet =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
    "<SOAP-ENV:Header xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
    "<wsse:Security"
    " xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd\""
    " xmlns:wsu=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd\""
    " soap:mustUnderstand=\"1\">"
    "<wsse:BinarySecurityToken"
    " EncodingType=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-soap-message-security-1.0#Base64Binary\""
    " ValueType=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-x509-token-profile-1.0#X509v3\""
    " wsu:Id=\"X509-qor_idbinarysecuritytoken\">qor_databinarysecuritytoken</wsse:BinarySecurityToken>"
    "<ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\" Id=\"SIG-qor_idsignature\">"
    "<ds:SignedInfo>"
    "<ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\">"
    "<ec:InclusiveNamespaces xmlns:ec=\"http://www.w3.org/2001/10/xml-exc-c14n#\" PrefixList=\"soap\"/>"
    "</ds:CanonicalizationMethod>"
    "<ds:SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>"
    "<ds:Reference URI=\"#id-qor_idreference\">"
    "<ds:Transforms>"
    "<ds:Transform Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\">"
    "<ec:InclusiveNamespaces xmlns:ec=\"http://www.w3.org/2001/10/xml-exc-c14n#\" PrefixList=\"\"/>"
    "</ds:Transform>"
    "</ds:Transforms>"
    "<ds:DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/>"
    "<ds:DigestValue></ds:DigestValue>"
    "</ds:Reference>"
    "</ds:SignedInfo>"
    "<ds:SignatureValue></ds:SignatureValue>"
    "<ds:KeyInfo Id=\"KI-qor_idki\">"
    "<wsse:SecurityTokenReference"
    " xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd\""
    " xmlns:wsu=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd\""
    " wsu:Id=\"STR-qor_idstr\">"
    "<wsse:Reference URI=\"#X509-qor_idbinarysecuritytoken\""
    " ValueType=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-x509-token-profile-1.0#X509v3\"/>"
    "</wsse:SecurityTokenReference>"
    "</ds:KeyInfo>"
    "</ds:Signature>"
    "</wsse:Security>"
    "</SOAP-ENV:Header>"
    "<soap:Body"
    " xmlns:wsu=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd\""
    " wsu:Id=\"id-qor_idreference\">"
    "<Trzba xmlns=\"http://fs.mfcr.cz/eet/schema/v3\">"
    "<Hlavicka dat_odesl=\"qor_datumodeslani\" prvni_zaslani=\"true\" uuid_zpravy=\"qor_iduuid\"qor_overeni/>"
    "<Data celk_trzba=\"qor_celk_trzba\"qor_dph0qor_dph21qor_dph15qor_dph10qor_pouzit_zboz1qor_pouzit_zboz2qor_pouzit_zboz3"
    " dat_trzby=\"qor_datumtrzby\" dic_popl=\"qor_dic_popl\" id_pokl=\"qor_id_pokl\" id_provoz=\"qor_id_provoz\""
    " porad_cis=\"qor_porad_cis\" rezim=\"0\"qor_jinapolozka/>"
    "<KontrolniKody>"
    "<pkp cipher=\"RSA2048\" digest=\"SHA256\" encoding=\"base64\">qor_datapkp</pkp>"
    "<bkp digest=\"SHA1\" encoding=\"base16\">qor_databkp</bkp>"
    "</KontrolniKody>"
    "</Trzba>"
    "</soap:Body>"
    "</soap:Envelope>\n";

namespace {

void replace_all(std::string& text, std::string_view placeholder, const std::string& value)
{
    // The search goes on behind the inserted value, so a value that contains its own placeholder
    // cannot make the loop endless.
    for (size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size()))
        text.replace(at, placeholder.size(), value);
}

void random_bytes(unsigned char* bytes, size_t count)
{
    // getrandom may deliver fewer bytes than asked for or be interrupted by a signal, so the loop
    // asks for the rest. Any other error throws, and no identifier is made from a partly filled
    // buffer.
    while (count > 0) {
        ssize_t n = ::getrandom(bytes, count, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("getrandom failed");
        }
        bytes += n;
        count -= static_cast<size_t>(n);
    }
}

}  // namespace

std::string novyguid(GuidForm form)
{
    unsigned char b[16];
    random_bytes(b, sizeof b);
    // The masks keep the random low bits and fix the high ones: 0xAB in byte 6 becomes 0x4B, and
    // 0xFF in byte 8 becomes 0xBF.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    const char* digits = form == GuidForm::message ? "0123456789abcdef" : "0123456789ABCDEF";
    std::string text;
    for (int i = 0; i < 16; ++i) {
        // Two digits are written per byte, so hyphens before bytes 4, 6, 8 and 10 give the groups
        // 8-4-4-4-12.
        if (form == GuidForm::message && (i == 4 || i == 6 || i == 8 || i == 10)) text += '-';
        text += digits[b[i] >> 4];
        text += digits[b[i] & 15];
    }
    return text;
}

// localtime_r need not read TZ by itself, hence the tzset before it. The time and the offset come
// from the same broken-down local time, so they agree even around a change to or from summer time.
std::string casovaeet(std::chrono::system_clock::time_point at)
{
    ::tzset();
    std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    ::localtime_r(&t, &local);

    // The offset of that very moment in the machine's zone: the gateway takes no time without one.
    long offset = local.tm_gmtoff;
    // The sign is taken off before the division, or the hours and minutes would each carry a
    // minus. An offset of -12600 seconds becomes 12600, which is 3 hours and a remainder of 1800
    // seconds, printed as "-03:30".
    char sign = offset < 0 ? '-' : '+';
    if (offset < 0) offset = -offset;
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, "%c%02ld:%02ld", sign, offset / 3600, offset % 3600 / 60);

    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return std::string(text) + suffix;
}

// Searches the text with patterns instead of parsing it as XML, so the values come back as they
// are written, with any escapes still in them. Each field is looked for on its own; one that is
// missing does not stop the other.
QueuedSale queued_sale(const std::string& request)
{
    static const receipts::PosixRegex number("porad_cis=\"([^\"]*)\"");
    // The element may carry a namespace prefix, which takes the first group even when absent; the
    // BKP is therefore group 2.
    static const receipts::PosixRegex bkp("<([A-Za-z0-9_]+:)?bkp[^>]*>([^<]*)<");
    QueuedSale sale;
    if (auto found = number.search(request)) sale.cislo_uctenky = (*found)[1];
    if (auto found = bkp.search(request)) sale.bkp = (*found)[2];
    return sale;
}

// The values here must be the ones make_textpkp received, above all the same casovaeet string,
// because the PKP was signed over them.
std::string vyplnpozadavek(const receipts::uctenka& uctenka, const Kody& kody, const std::string& certifikatb64,
                           const std::string& casovaeet, const config::Settings& settings)
{
    // Called once per table entry, so a placeholder that stands twice gets the same identifier in
    // both places.
    auto element_id = [] { return novyguid(GuidForm::element); };
    // One placeholder after the other in this order: a value is searched for the placeholders below it.
    const std::vector<std::pair<std::string_view, std::string>> replacements = {
        {"qor_databinarysecuritytoken", certifikatb64},
        {"qor_idbinarysecuritytoken", element_id()},
        {"qor_idsignature", element_id()},
        {"qor_idreference", element_id()},
        {"qor_idki", element_id()},
        {"qor_idstr", element_id()},
        {"qor_iduuid", novyguid(GuidForm::message)},
        {"qor_datapkp", kody.pkp},
        {"qor_databkp", kody.bkp},
        {"qor_datumtrzby", casovaeet},
        {"qor_datumodeslani", casovaeet},
        {"qor_dic_popl", xml_attribute_text(settings.dic_popl)},
        {"qor_id_provoz", xml_attribute_text(settings.id_provoz)},
        {"qor_celk_trzba", xml_attribute_text(uctenka.cenacelkem)},
        {"qor_id_pokl", xml_attribute_text(settings.id_pokl)},
        {"qor_porad_cis", xml_attribute_text(uctenka.cislo_uctenky)},
        {"qor_overeni", settings.testovaci_odeslani ? " overeni=\"true\"" : ""},
        {"qor_dph0", uctenka.fragment_dph0},
        {"qor_jinapolozka", data_attributes(settings.jinapolozka).value_or(settings.jinapolozka)},
        {"qor_dph10", uctenka.fragment_dph10},
        {"qor_dph15", uctenka.fragment_dph15},
        {"qor_dph21", uctenka.fragment_dph21},
        {"qor_pouzit_zboz1", uctenka.pouzit_zboz1},
        {"qor_pouzit_zboz2", uctenka.pouzit_zboz2},
        {"qor_pouzit_zboz3", uctenka.pouzit_zboz3},
    };
    // Works on a copy; the template itself stays untouched for the next request.
    std::string request(sablonaeet);
    for (const auto& [placeholder, value] : replacements) replace_all(request, placeholder, value);
    return request;
}

}  // namespace nobrel::eet
