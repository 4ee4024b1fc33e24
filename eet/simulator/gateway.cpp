#include "eet/simulator/gateway.h"

#include "eet/codec.h"
#include "eet/openssl_handles.h"
#include "eet/request.h"
#include "eet/security_codes.h"
#include "eet/xml_security.h"

#include <libxml/xmlschemas.h>
#include <openssl/pem.h>
#include <xmlsec/crypto.h>
#include <xmlsec/xmltree.h>

#include <charconv>
#include <ctime>
#include <iostream>
#include <map>
#include <mutex>

namespace nobrel::eet::sim {
namespace {

constexpr const char* soap_ns = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char* wsse_ns = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
constexpr const char* wsu_ns = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";
constexpr const char* eet_ns = "http://fs.mfcr.cz/eet/schema/v3";
constexpr const char* token_type = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-x509-token-profile-1.0#X509v3";
constexpr const char* token_encoding =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-soap-message-security-1.0#Base64Binary";

const std::string envelope_start =
    std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<soapenv:Envelope xmlns:eet=\"") + eet_ns +
    "\" xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\" xmlns:wsu=\"" + wsu_ns + "\" xmlns:wsse=\"" + wsse_ns +
    "\" xmlns:soapenc=\"http://schemas.xmlsoap.org/soap/encoding/\" xmlns:soapenv=\"" + soap_ns +
    "\" xmlns:soap=\"" + soap_ns + "\">";

xmlNodePtr child(xmlNodePtr parent, const char* name, const char* ns)
{
    if (parent == nullptr) return nullptr;
    for (xmlNodePtr c = parent->children; c; c = c->next) {
        if (c->type == XML_ELEMENT_NODE && xmlStrEqual(c->name, BAD_CAST name) && c->ns &&
            xmlStrEqual(c->ns->href, BAD_CAST ns))
            return c;
    }
    return nullptr;
}

std::string text_of(xmlNodePtr node)
{
    if (node == nullptr) return {};
    XmlStringPtr text(xmlNodeGetContent(node));
    return text ? reinterpret_cast<const char*>(text.get()) : "";
}

std::string without_whitespace(std::string text)
{
    std::erase_if(text, [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
    return text;
}

// Escapes for XML text and attributes; characters beyond ASCII as numeric references, as the gateway writes them.
std::string escape(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        size_t length = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
        unsigned long cp = c & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
        for (size_t k = 1; k < length && i + k < text.size(); ++k) cp = (cp << 6) | (text[i + k] & 0x3F);
        out += "&#" + std::to_string(cp) + ";";
        i += length;
    }
    return out;
}

// The gateway writes Prague time with its offset, whatever the zone of the machine it runs on.
std::string now_text()
{
    std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    auto last_sunday_1am = [&](int month) {
        std::tm day{};
        day.tm_year = utc.tm_year;
        day.tm_mon = month;
        day.tm_mday = 31;  // March and October both have 31 days
        day.tm_hour = 1;
        std::time_t at = ::timegm(&day);
        return at - static_cast<std::time_t>(day.tm_wday) * 24 * 3600;
    };
    bool summer = now >= last_sunday_1am(2) && now < last_sunday_1am(9);
    std::time_t local = now + (summer ? 7200 : 3600);
    std::tm fields{};
    ::gmtime_r(&local, &fields);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &fields);
    return text + std::string(summer ? "+02:00" : "+01:00");
}

std::string soap_fault(const std::string& code, const std::string& text)
{
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<soapenv:Envelope xmlns:soapenv=\"") + soap_ns +
           "\"><soapenv:Body><soapenv:Fault><faultcode>soapenv:" + code + "</faultcode><faultstring>" + escape(text) +
           "</faultstring></soapenv:Fault></soapenv:Body></soapenv:Envelope>\n";
}

std::string warning_element(bool pkp_ok)
{
    return pkp_ok ? "" : "<eet:Varovani kod_varov=\"3\">Chybna hodnota PKP</eet:Varovani>";
}

std::string error_answer(int code, const std::string& uuid, const std::string& warning = {})
{
    std::string header = "<eet:Hlavicka";
    if (!uuid.empty()) header += " uuid_zpravy=\"" + escape(uuid) + "\"";
    header += " dat_odmit=\"" + now_text() + "\"/>";
    return envelope_start + "<soapenv:Header/><soapenv:Body><eet:Odpoved>" + header + "<eet:Chyba kod=\"" +
           std::to_string(code) + "\" test=\"true\">" + escape(error_text(code)) + "</eet:Chyba>" + warning +
           "</eet:Odpoved></soapenv:Body></soapenv:Envelope>\n";
}

std::string new_fik()
{
    std::string tail = novyguid(GuidForm::message).substr(0, 2);
    return novyguid(GuidForm::message) + "-" + tail;
}

bool schema_valid(xmlSchemaPtr schema, xmlNodePtr trzba)
{
    std::unique_ptr<xmlSchemaValidCtxt, XmlFree<xmlSchemaFreeValidCtxt>> context(xmlSchemaNewValidCtxt(schema));
    return context && xmlSchemaValidateOneElement(context.get(), trzba) == 0;
}

// The WS-Security signature: made with the token's certificate, over exactly the body.
X509Ptr signer_if_valid(xmlDocPtr document, xmlNodePtr envelope, xmlNodePtr body)
{
    xmlNodePtr security = child(child(envelope, "Header", soap_ns), "Security", wsse_ns);
    xmlNodePtr token = child(security, "BinarySecurityToken", wsse_ns);
    xmlNodePtr signature = child(security, "Signature", reinterpret_cast<const char*>(xmlSecDSigNs));
    std::string der;
    if (!token || !signature || !decode_base64(without_whitespace(text_of(token)), der)) return nullptr;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    X509Ptr certificate(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (!certificate) return nullptr;

    xmlNodePtr reference = child(child(child(signature, "KeyInfo", reinterpret_cast<const char*>(xmlSecDSigNs)),
                                       "SecurityTokenReference", wsse_ns),
                                 "Reference", wsse_ns);
    std::string token_id = attribute(token, "Id", wsu_ns);
    if (!reference || token_id.empty() || attribute(reference, "URI") != "#" + token_id) return nullptr;

    std::string body_id = attribute(body, "Id", wsu_ns);
    if (body_id.empty() || !declare_body_ids(document)) return nullptr;

    XmlSecKeyPtr key(xmlSecCryptoAppKeyLoadMemory(reinterpret_cast<const xmlSecByte*>(der.data()),
                                                  static_cast<xmlSecSize>(der.size()), xmlSecKeyDataFormatCertDer,
                                                  nullptr, nullptr, nullptr));
    DSigContext context(nullptr);
    if (!key || !context.ready()) return nullptr;
    context.get()->signKey = key.release();
    context.get()->enabledReferenceUris = xmlSecTransformUriTypeSameDocument;
    if (xmlSecDSigCtxVerify(context.get(), signature) < 0 || context.get()->status != xmlSecDSigStatusSucceeded)
        return nullptr;
    if (xmlSecPtrListGetSize(&context.get()->signedInfoReferences) != 1) return nullptr;
    auto* signed_reference =
        static_cast<xmlSecDSigReferenceCtxPtr>(xmlSecPtrListGetItem(&context.get()->signedInfoReferences, 0));
    if (!signed_reference || !signed_reference->uri ||
        reinterpret_cast<const char*>(signed_reference->uri) != "#" + body_id)
        return nullptr;
    return certificate;
}

bool pkp_valid(X509* certificate, const std::string& textpkp, const std::string& signature)
{
    MdCtxPtr context(EVP_MD_CTX_new());
    return context &&
           EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, X509_get0_pubkey(certificate)) == 1 &&
           EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(textpkp.data()), textpkp.size()) == 1;
}

std::string upper(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

std::string error_text(int code)
{
    static const std::map<int, std::string> texts = {
        {-1, "Docasna technicka chyba zpracovani \u2013 odeslete prosim datovou zpravu pozdeji"},
        {0, "Datovou zpravu evidovane trzby v overovacim modu se podarilo zpracovat"},
        {2, "Kodovani XML neni platne"},
        {3, "XML zprava nevyhovela kontrole XML schematu"},
        {4, "Neplatny podpis SOAP zpravy"},
        {5, "Neplatny kontrolni bezpecnostni kod poplatnika (BKP)"},
        {6, "DIC poplatnika ma chybnou strukturu"},
        {7, "Datova zprava je prilis velka"},
        {8, "Datova zprava nebyla zpracovana kvuli technicke chybe nebo chybe dat"},
    };
    auto found = texts.find(code);
    return found != texts.end() ? found->second : texts.at(8);
}

std::optional<Behaviour> parse_behaviour(std::string_view text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
    auto number_after = [&](std::string_view word, int& value) {
        if (text.substr(0, word.size()) != word) return false;
        std::string_view rest = text.substr(word.size());
        auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
        return error == std::errc() && end == rest.data() + rest.size();
    };
    Behaviour behaviour;
    if (text == "answer") return behaviour;
    if (text == "silent") return Behaviour{Behaviour::Kind::silent};
    if (text == "http500") return Behaviour{Behaviour::Kind::http500};
    if (number_after("delay ", behaviour.seconds) && behaviour.seconds >= 0) {
        behaviour.kind = Behaviour::Kind::delay;
        return behaviour;
    }
    if (number_after("error ", behaviour.code) && behaviour.code >= -999 && behaviour.code <= 999) {
        behaviour.kind = Behaviour::Kind::error;
        return behaviour;
    }
    return std::nullopt;
}

struct Gateway::State {
    std::mutex mutex;
    xmlSchemaPtr schema = nullptr;
    bool validate = true;  // false when no schema was given
    std::string certificate_b64;
    XmlSecKeyPtr key;

    ~State()
    {
        if (schema) xmlSchemaFree(schema);
    }

    std::string accepted_answer(const std::string& uuid, const std::string& bkp, bool pkp_ok) const;
};

std::string Gateway::State::accepted_answer(const std::string& uuid, const std::string& bkp, bool pkp_ok) const
{
    std::string token_id = "SecurityToken-" + novyguid(GuidForm::message);
    std::string body_id = "Body-" + novyguid(GuidForm::message);
    std::string text =
        envelope_start + "<soapenv:Header><wsse:Security soapenv:mustUnderstand=\"1\"><wsse:BinarySecurityToken wsu:Id=\"" +
        token_id + "\" EncodingType=\"" + token_encoding + "\" ValueType=\"" + token_type + "\">" + certificate_b64 +
        "</wsse:BinarySecurityToken><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
        "<CanonicalizationMethod Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>"
        "<SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/><Reference URI=\"#" +
        body_id +
        "\"><Transforms><Transform Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/></Transforms>"
        "<DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><DigestValue/></Reference></SignedInfo>"
        "<SignatureValue/><KeyInfo><wsse:SecurityTokenReference xmlns=\"\"><wsse:Reference URI=\"#" +
        token_id + "\" ValueType=\"" + token_type +
        "\"/></wsse:SecurityTokenReference></KeyInfo></Signature></wsse:Security></soapenv:Header>"
        "<soapenv:Body wsu:Id=\"" +
        body_id + "\"><eet:Odpoved><eet:Hlavicka uuid_zpravy=\"" + escape(uuid) + "\" bkp=\"" + escape(bkp) +
        "\" dat_prij=\"" + now_text() + "\"/><eet:Potvrzeni fik=\"" + new_fik() + "\" test=\"true\"/>" +
        warning_element(pkp_ok) + "</eet:Odpoved></soapenv:Body></soapenv:Envelope>\n";

    XmlDocPtr document(xmlReadMemory(text.data(), static_cast<int>(text.size()), "answer.xml", nullptr, XML_PARSE_NONET));
    if (!document || !declare_body_ids(document.get())) return {};
    xmlNodePtr signature = xmlSecFindNode(xmlDocGetRootElement(document.get()), xmlSecNodeSignature, xmlSecDSigNs);
    DSigContext context(nullptr);
    if (!signature || !context.ready()) return {};
    context.get()->signKey = xmlSecKeyDuplicate(key.get());
    if (!context.get()->signKey || xmlSecDSigCtxSign(context.get(), signature) < 0) return {};
    xmlChar* bytes = nullptr;
    int size = 0;
    xmlDocDumpMemory(document.get(), &bytes, &size);
    XmlStringPtr serialised(bytes);
    return serialised ? std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size)) : std::string();
}

Gateway::Gateway(const std::filesystem::path& schema, const std::string& certificate_pem, const std::string& key_pem)
    : state_(std::make_unique<State>())
{
    if (!init_xml_security()) return;
    state_->validate = !schema.empty();
    if (state_->validate) {
        std::unique_ptr<xmlSchemaParserCtxt, XmlFree<xmlSchemaFreeParserCtxt>> parser(
            xmlSchemaNewParserCtxt(schema.c_str()));
        if (parser) state_->schema = xmlSchemaParse(parser.get());
    }

    BioPtr bio(BIO_new_mem_buf(certificate_pem.data(), static_cast<int>(certificate_pem.size())));
    X509Ptr certificate(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (certificate) {
        unsigned char* der = nullptr;
        int length = i2d_X509(certificate.get(), &der);
        if (length > 0) state_->certificate_b64 = base64_one_line(std::string_view(reinterpret_cast<char*>(der), length));
        OPENSSL_free(der);
    }
    state_->key.reset(xmlSecCryptoAppKeyLoadMemory(reinterpret_cast<const xmlSecByte*>(key_pem.data()),
                                                   static_cast<xmlSecSize>(key_pem.size()), xmlSecKeyDataFormatPem,
                                                   nullptr, nullptr, nullptr));
}

Gateway::~Gateway() = default;

bool Gateway::ready() const
{
    return (state_->schema || !state_->validate) && state_->key && !state_->certificate_b64.empty();
}

HttpReply Gateway::answer(std::string_view request, const Behaviour& behaviour) const
{
    if (behaviour.kind == Behaviour::Kind::http500) return {500, soap_fault("Server", "Internal Server Error")};

    std::lock_guard lock(state_->mutex);
    XmlDocPtr document(
        xmlReadMemory(request.data(), static_cast<int>(request.size()), "request.xml", nullptr, XML_PARSE_NONET));
    xmlNodePtr envelope = document ? xmlDocGetRootElement(document.get()) : nullptr;
    if (!envelope || !xmlStrEqual(envelope->name, BAD_CAST "Envelope") || !envelope->ns ||
        !xmlStrEqual(envelope->ns->href, BAD_CAST soap_ns)) {
        std::cerr << "eet_gateway_sim: not a SOAP message\n";
        return {500, soap_fault("Client", "The request is not a SOAP 1.1 message")};
    }
    xmlNodePtr body = child(envelope, "Body", soap_ns);
    xmlNodePtr trzba = child(body, "Trzba", eet_ns);
    xmlNodePtr hlavicka = child(trzba, "Hlavicka", eet_ns);
    std::string uuid = hlavicka ? attribute(hlavicka, "uuid_zpravy") : "";

    if (behaviour.kind == Behaviour::Kind::error) return {200, error_answer(behaviour.code, uuid)};
    if (!trzba || (state_->validate && !schema_valid(state_->schema, trzba))) return {200, error_answer(3, uuid)};
    X509Ptr signer = signer_if_valid(document.get(), envelope, body);
    if (!signer) return {200, error_answer(4, uuid)};

    xmlNodePtr data = child(trzba, "Data", eet_ns);
    xmlNodePtr kody = child(trzba, "KontrolniKody", eet_ns);
    std::string pkp = without_whitespace(text_of(child(kody, "pkp", eet_ns)));
    std::string bkp = without_whitespace(text_of(child(kody, "bkp", eet_ns)));
    std::string signature;
    if (!decode_base64(pkp, signature) || upper(bkp) != bkp_of_signature(signature)) return {200, error_answer(5, uuid)};

    std::string textpkp = make_textpkp(attribute(data, "dic_popl"), attribute(data, "id_provoz"),
                                       attribute(data, "id_pokl"), attribute(data, "porad_cis"),
                                       attribute(data, "dat_trzby"), attribute(data, "celk_trzba"));
    bool pkp_ok = pkp_valid(signer.get(), textpkp, signature);
    std::string overeni = attribute(hlavicka, "overeni");
    if (overeni == "true" || overeni == "1") return {200, error_answer(0, uuid, warning_element(pkp_ok))};

    std::string accepted = state_->accepted_answer(uuid, bkp, pkp_ok);
    if (accepted.empty()) return {200, error_answer(-1, uuid)};
    return {200, accepted};
}

}  // namespace nobrel::eet::sim
