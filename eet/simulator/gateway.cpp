/*
 * Plays the EET gateway towards a till: it turns one request body into an HTTP status and an XML
 * answer, and works out which fault to inject instead. The Gateway constructor loads schema,
 * signing key and authorities into State, and ready() tells whether that worked. answer() then
 * checks schema, WS-Security signature and BKP in that order; the first failure decides the error
 * code, while later findings become warnings. A message that passes gets an answer signed by
 * State::accepted_answer. State's mutex covers a request from parsing to answer, because requests
 * share the signer cache. The behaviour functions need no Gateway and keep no state, so a run of
 * faults can be repeated.
 */
#include "eet/simulator/gateway.h"

#include "eet/codec.h"
#include "eet/openssl_handles.h"
#include "eet/request.h"
#include "eet/security_codes.h"
#include "eet/xml_security.h"

#include <libxml/xmlschemas.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <xmlsec/crypto.h>
#include <xmlsec/xmltree.h>

#include <charconv>
#include <ctime>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace nobrel::eet::sim {
namespace {

constexpr const char* soap_ns = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char* wsse_ns = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
constexpr const char* wsu_ns = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";
constexpr const char* eet_ns = "http://fs.mfcr.cz/eet/schema/v3";
constexpr const char* token_type = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-x509-token-profile-1.0#X509v3";
constexpr const char* token_encoding =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-soap-message-security-1.0#Base64Binary";
constexpr const char* exclusive_c14n = "http://www.w3.org/2001/10/xml-exc-c14n#";
constexpr const char* rsa_sha256 = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
constexpr const char* sha256 = "http://www.w3.org/2001/04/xmlenc#sha256";

// A sale older than this when it arrives gets warning 5.
constexpr std::time_t long_before = 48 * 3600;

// Leaves the Envelope element open, so whoever appends to it must close it. The prefixes soap and
// soapenv are both bound to the SOAP namespace, and the answers below write soapenv. The eet and
// wsse prefixes used inside the answers are declared here only.
const std::string envelope_start =
    std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<soapenv:Envelope xmlns:eet=\"") + eet_ns +
    "\" xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\" xmlns:wsu=\"" + wsu_ns + "\" xmlns:wsse=\"" + wsse_ns +
    "\" xmlns:soapenc=\"http://schemas.xmlsoap.org/soap/encoding/\" xmlns:soapenv=\"" + soap_ns +
    "\" xmlns:soap=\"" + soap_ns + "\">";

// Finds the first direct child element with this name and namespace; the prefix the sender chose
// does not matter. A null parent gives null, so lookups can be nested and only the last result
// needs a test.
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
    // xmlNodeGetContent allocates the string and joins the text of all descendants; the owning
    // pointer frees it.
    XmlStringPtr text(xmlNodeGetContent(node));
    return text ? reinterpret_cast<const char*>(text.get()) : "";
}

// Base64 in XML may be wrapped over several lines, so the token, PKP and BKP pass through here
// before they are decoded or compared.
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
        // The lead byte tells the length of the UTF-8 sequence and the mask keeps its payload
        // bits. For "é", bytes C3 A9, the length is 2, cp starts as 3 and becomes 3 * 64 + 41 =
        // 233, written as &#233;. The input is taken to be UTF-8; the bound in the loop stops a
        // sequence cut off at the end from being read past the text.
        size_t length = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
        unsigned long cp = c & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
        for (size_t k = 1; k < length && i + k < text.size(); ++k) cp = (cp << 6) | (text[i + k] & 0x3F);
        out += "&#" + std::to_string(cp) + ";";
        i += length;
    }
    return out;
}

// The gateway writes Prague time with its offset, whatever the zone of the machine it runs on.
std::string prague_time(std::time_t now)
{
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    // Summer time starts and ends at 01:00 UTC on the last Sunday of March and October. timegm
    // fills in tm_wday for the 31st, and going back that many days lands on the Sunday: 31 October
    // 2024 is a Thursday, wday 4, which gives 27 October.
    auto last_sunday_1am = [&](int month) {
        std::tm day{};
        day.tm_year = utc.tm_year;
        day.tm_mon = month;
        day.tm_mday = 31;  // March and October both have 31 days
        day.tm_hour = 1;
        std::time_t at = ::timegm(&day);
        return at - static_cast<std::time_t>(day.tm_wday) * 24 * 3600;
    };
    // tm_mon counts from 0, so 2 is March and 9 is October. The start belongs to summer time and
    // the end does not.
    bool summer = now >= last_sunday_1am(2) && now < last_sunday_1am(9);
    // The offset is added to the moment itself and the result is formatted as if it were UTC,
    // which keeps the machine's own time zone out of it.
    std::time_t local = now + (summer ? 7200 : 3600);
    std::tm fields{};
    ::gmtime_r(&local, &fields);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &fields);
    return text + std::string(summer ? "+02:00" : "+01:00");
}

// Only the fault text is escaped. The code goes in as given behind the soapenv prefix, so it must
// be a plain name such as Server or Client.
std::string soap_fault(const std::string& code, const std::string& text)
{
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<soapenv:Envelope xmlns:soapenv=\"") + soap_ns +
           "\"><soapenv:Body><soapenv:Fault><faultcode>soapenv:" + code + "</faultcode><faultstring>" + escape(text) +
           "</faultstring></soapenv:Fault></soapenv:Body></soapenv:Envelope>\n";
}

// The numbers are those of warnings, a different series from the codes in error_text. An unknown
// code makes at() throw, so a new warning needs its text here before answer() may push it. The
// texts go into the XML unescaped and must stay free of markup characters.
std::string warning_text(int code)
{
    static const std::map<int, std::string> texts = {
        {1, "DIC poplatnika v datove zprave se neshoduje s DIC v certifikatu"},
        {3, "Chybna hodnota PKP"},
        {4, "Datum a cas prijeti trzby je novejsi nez datum a cas prijeti zpravy"},
        {5, "Datum a cas prijeti trzby je vyrazne v minulosti"},
    };
    return texts.at(code);
}

std::string warning_elements(const std::vector<int>& codes)
{
    std::string elements;
    for (int code : codes)
        elements += "<eet:Varovani kod_varov=\"" + std::to_string(code) + "\">" + warning_text(code) + "</eet:Varovani>";
    return elements;
}

// Builds the unsigned answer for a refusal, and also for code 0, which reports a message that
// passed in verification mode. The warnings must already be XML elements, since they are inserted
// as they are. The uuid attribute is left out when the request gave none that could be read.
std::string error_answer(int code, const std::string& uuid, std::time_t now, const std::string& warnings = {})
{
    std::string header = "<eet:Hlavicka";
    if (!uuid.empty()) header += " uuid_zpravy=\"" + escape(uuid) + "\"";
    header += " dat_odmit=\"" + prague_time(now) + "\"/>";
    return envelope_start + "<soapenv:Header/><soapenv:Body><eet:Odpoved>" + header + "<eet:Chyba kod=\"" +
           std::to_string(code) + "\" test=\"true\">" + escape(error_text(code)) + "</eet:Chyba>" + warnings +
           "</eet:Odpoved></soapenv:Body></soapenv:Envelope>\n";
}

// A FIK is one fresh GUID, a hyphen and the first two characters of a second GUID.
std::string new_fik()
{
    std::string tail = novyguid(GuidForm::message).substr(0, 2);
    return novyguid(GuidForm::message) + "-" + tail;
}

bool schema_valid(xmlSchemaPtr schema, xmlNodePtr trzba)
{
    std::unique_ptr<xmlSchemaValidCtxt, XmlFree<xmlSchemaFreeValidCtxt>> context(xmlSchemaNewValidCtxt(schema));
    // Only the Trzba element is checked, not the SOAP envelope around it. Zero means valid; a
    // positive result is a schema error and a negative one an internal error, and both count as
    // invalid, as does a context that could not be created.
    return context && xmlSchemaValidateOneElement(context.get(), trzba) == 0;
}

// The signature as the interface prescribes it: exclusive canonicalisation, RSA-SHA256, and one
// reference whose transforms are exclusive canonicalisation only and whose digest is SHA-256.
bool prescribed_algorithms(xmlNodePtr signature)
{
    const char* ds = reinterpret_cast<const char*>(xmlSecDSigNs);
    xmlNodePtr info = child(signature, "SignedInfo", ds);
    xmlNodePtr reference = child(info, "Reference", ds);
    // xmlsec would verify a signature made with other algorithms it supports, so the names are
    // compared before the verification is run.
    if (attribute(child(info, "CanonicalizationMethod", ds), "Algorithm") != exclusive_c14n ||
        attribute(child(info, "SignatureMethod", ds), "Algorithm") != rsa_sha256 ||
        attribute(child(reference, "DigestMethod", ds), "Algorithm") != sha256)
        return false;
    xmlNodePtr transforms = child(reference, "Transforms", ds);
    int count = 0;
    for (xmlNodePtr t = transforms ? transforms->children : nullptr; t; t = t->next) {
        if (t->type != XML_ELEMENT_NODE) continue;
        if (attribute(t, "Algorithm") != exclusive_c14n) return false;
        ++count;
    }
    // An absent or empty Transforms element fails here. Without a transform, XML Signature falls
    // back to inclusive canonicalisation, which is not the prescribed one.
    return count > 0;
}

// The playground authority marks its subject key identifier critical, which OpenSSL does not
// process but the state's gateway accepts; any other unknown critical extension still fails.
int accept_critical_key_identifier(int ok, X509_STORE_CTX* context)
{
    // OpenSSL calls this during the chain check with its own verdict in ok. Verdicts other than an
    // unhandled critical extension are passed back unchanged, so expiry or an unknown issuer still
    // fails the chain.
    if (ok || X509_STORE_CTX_get_error(context) != X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION) return ok;
    X509* certificate = X509_STORE_CTX_get_current_cert(context);
    // The error does not say which extension caused it, and a certificate may have several, so
    // they are all examined. One unsupported critical extension besides the key identifier is
    // enough to refuse.
    for (int i = 0; i < X509_get_ext_count(certificate); ++i) {
        X509_EXTENSION* extension = X509_get_ext(certificate, i);
        if (X509_EXTENSION_get_critical(extension) && !X509_supported_extension(extension) &&
            OBJ_obj2nid(X509_EXTENSION_get_object(extension)) != NID_subject_key_identifier)
            return 0;
    }
    return 1;
}

// The certificate chains to one of the EET authorities and it and they are valid at that moment.
bool issued_and_valid(X509* certificate, X509_STORE* authorities, std::time_t at)
{
    std::unique_ptr<X509_STORE_CTX, OpenSslFree<X509_STORE_CTX_free>> context(X509_STORE_CTX_new());
    if (!context || X509_STORE_CTX_init(context.get(), authorities, certificate, nullptr) != 1) return false;
    X509_STORE_CTX_set_verify_cb(context.get(), accept_critical_key_identifier);
    // The chain is judged at the gateway's own time and not the computer's, so a test with a set
    // clock can use certificates that have since expired.
    X509_STORE_CTX_set_time(context.get(), 0, at);
    // An authority below the root, given alone, is trusted as given.
    X509_STORE_CTX_set_flags(context.get(), X509_V_FLAG_PARTIAL_CHAIN);
    return X509_verify_cert(context.get()) == 1;
}

// The DIC an EET certificate is issued to: its subject's common name.
std::string dic_of(X509* certificate)
{
    X509_NAME* subject = X509_get_subject_name(certificate);
    int at = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    // A certificate without a common name gives an empty DIC, which answer() then reports as
    // warning 1 unless dic_popl is empty too.
    if (at < 0) return {};
    unsigned char* utf8 = nullptr;
    // OpenSSL allocates the buffer on success, and it must go back through OPENSSL_free once it
    // has been copied. A negative length means there is nothing to free.
    int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at)));
    if (length < 0) return {};
    std::string dic(reinterpret_cast<char*>(utf8), static_cast<size_t>(length));
    OPENSSL_free(utf8);
    return dic;
}

// The WS-Security signature: made as prescribed with the certificate of the token, an X.509 v3
// certificate in Base64 that one of the authorities issued and that is valid now, over exactly the body.
/// A token's certificate and its key as xmlsec reads them. A till sends the same certificate with
/// every request, and decoding it costs more than checking a signature.
struct KnownSigner {
    X509Ptr certificate;
    XmlSecKeyPtr key;
};

/// The signer of the token's DER bytes, decoded once; null when they are no certificate.
const KnownSigner* known_signer(std::map<std::string, KnownSigner>& known, const std::string& der)
{
    // A hit saves the decoding only. Whether the certificate is trusted and in date is decided
    // again for every request by signer_if_valid, because the answer changes with time.
    if (auto found = known.find(der); found != known.end()) return &found->second;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    KnownSigner signer{X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size()))),
                       XmlSecKeyPtr(xmlSecCryptoAppKeyLoadMemory(reinterpret_cast<const xmlSecByte*>(der.data()),
                                                                 static_cast<xmlSecSize>(der.size()),
                                                                 xmlSecKeyDataFormatCertDer, nullptr, nullptr, nullptr))};
    // Bytes that do not decode are not remembered, so they take no place in the cache and are
    // tried afresh next time.
    if (!signer.certificate || !signer.key) return nullptr;
    // Clearing comes before the insertion, so the map holds at most 64 entries and the new one
    // survives. It also destroys the signers handed out earlier: a returned pointer is good only
    // until the next call, and the caller must hold the State mutex while using it.
    if (known.size() >= 64) known.clear();  // a simulator fed many tills stays small
    return &known.emplace(der, std::move(signer)).first->second;
}

// Returns the certificate that signed the body, or null at the first check that fails; answer()
// turns null into error 4 without telling which check it was. The structure and the algorithm
// names are looked at first, then the certificate chain, and the signature itself last.
X509Ptr signer_if_valid(xmlDocPtr document, xmlNodePtr envelope, xmlNodePtr body, X509_STORE* authorities,
                        std::map<std::string, KnownSigner>& known, std::time_t now)
{
    xmlNodePtr security = child(child(envelope, "Header", soap_ns), "Security", wsse_ns);
    xmlNodePtr token = child(security, "BinarySecurityToken", wsse_ns);
    xmlNodePtr signature = child(security, "Signature", reinterpret_cast<const char*>(xmlSecDSigNs));
    std::string der;
    if (!token || !signature || !decode_base64(without_whitespace(text_of(token)), der)) return nullptr;
    if (attribute(token, "ValueType") != token_type || attribute(token, "EncodingType") != token_encoding)
        return nullptr;
    if (!prescribed_algorithms(signature)) return nullptr;
    const KnownSigner* signer = known_signer(known, der);
    if (!signer || !issued_and_valid(signer->certificate.get(), authorities, now)) return nullptr;

    xmlNodePtr reference = child(child(child(signature, "KeyInfo", reinterpret_cast<const char*>(xmlSecDSigNs)),
                                       "SecurityTokenReference", wsse_ns),
                                 "Reference", wsse_ns);
    std::string token_id = attribute(token, "Id", wsu_ns);
    // KeyInfo has to point at the very token whose certificate was just checked. With token Id "X"
    // the reference must read "#X"; a token without an Id cannot be referred to and is refused.
    if (!reference || token_id.empty() || attribute(reference, "URI") != "#" + token_id) return nullptr;

    std::string body_id = attribute(body, "Id", wsu_ns);
    // The signature names the body by "#" and its Id, and such a reference resolves only through
    // attributes registered as IDs. The IDs must therefore be declared before the verification
    // starts.
    if (body_id.empty() || !declare_body_ids(document)) return nullptr;

    DSigContext context(nullptr);
    if (!context.ready()) return nullptr;
    // The key is the one decoded from the token's certificate and stays the property of the signer
    // cache, which outlives this context because the caller holds the mutex.
    context.borrow_key(signer->key.get());
    // References may only point into this document, so verifying a request never opens a file or a
    // network address.
    context.get()->enabledReferenceUris = xmlSecTransformUriTypeSameDocument;
    // A negative return means the signature could not be processed. A signature that was processed
    // but does not match returns normally and shows only in the status, so both have to be tested.
    if (xmlSecDSigCtxVerify(context.get(), signature) < 0 || context.get()->status != xmlSecDSigStatusSucceeded)
        return nullptr;
    // A good signature proves only that what it refers to is unchanged. Demanding a single
    // reference, and that it names the Id of the Body that answer() reads, ties the result to the
    // data used afterwards.
    if (xmlSecPtrListGetSize(&context.get()->signedInfoReferences) != 1) return nullptr;
    auto* signed_reference =
        static_cast<xmlSecDSigReferenceCtxPtr>(xmlSecPtrListGetItem(&context.get()->signedInfoReferences, 0));
    if (!signed_reference || !signed_reference->uri ||
        reinterpret_cast<const char*>(signed_reference->uri) != "#" + body_id)
        return nullptr;
    // The cache keeps its own reference, so the returned pointer needs one more. The certificate
    // then stays alive for the caller even if the cache is cleared.
    X509_up_ref(signer->certificate.get());
    return X509Ptr(signer->certificate.get());
}

// The moment of an EET time "YYYY-MM-DDThh:mm:ss" followed by "Z" or its offset "+hh:mm".
std::optional<std::time_t> moment_of(const std::string& text)
{
    std::tm fields{};
    const char* rest = ::strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &fields);
    if (!rest) return std::nullopt;
    // timegm reads the fields as UTC and the offset is taken off afterwards: 12:00:00+02:00 gives
    // 12:00 UTC less 7200 seconds, which is 10:00 UTC.
    std::time_t local = ::timegm(&fields);
    std::string_view zone = rest;
    if (zone == "Z") return local;
    int hours = 0;
    int minutes = 0;
    // The zone must fill the rest of the text exactly, so a missing zone, fractional seconds or
    // trailing characters give no moment. The pointer comparisons make sure both characters of the
    // hours and of the minutes were read as a number.
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':' ||
        std::from_chars(zone.data() + 1, zone.data() + 3, hours).ptr != zone.data() + 3 ||
        std::from_chars(zone.data() + 4, zone.data() + 6, minutes).ptr != zone.data() + 6)
        return std::nullopt;
    std::time_t offset = (hours * 3600 + minutes * 60) * (zone[0] == '-' ? -1 : 1);
    return local - offset;
}

// The warnings about the sale's time: later than its sending or its arrival (4), long before it (5).
std::vector<int> time_warnings(const std::string& dat_trzby, const std::string& dat_odesl, std::time_t now)
{
    std::optional<std::time_t> sale = moment_of(dat_trzby);
    std::optional<std::time_t> sent = moment_of(dat_odesl);
    // A sale time that cannot be read gives no warning. An unreadable sending time only drops the
    // comparison with it; the one with the arrival remains.
    if (!sale) return {};
    // At most one warning comes out, and 4 goes before 5. Both limits are strict: a sale at the
    // moment of arrival is not too late, and one exactly 172800 seconds old is not yet too old,
    // but 172801 seconds gives warning 5.
    if (*sale > now || (sent && *sale > *sent)) return {4};
    if (*sale < now - long_before) return {5};
    return {};
}

// Checks the decoded PKP as a SHA-256 signature over the plain text, with the key of the
// certificate that signed the message. A failure inside OpenSSL looks the same as a wrong
// signature and leads to warning 3.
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
    // toupper is undefined for negative values, which a plain char can hold for bytes beyond
    // ASCII, hence the cast to unsigned char first.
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
    // An unknown code borrows the text of code 8, but error_answer still writes the number it was
    // asked for: "error 42" gives kod="42" with that text.
    return found != texts.end() ? found->second : texts.at(8);
}

std::optional<Behaviour> parse_behaviour(std::string_view text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
    // The word must be followed by a number and nothing else, so "delay 5x" and "delay" with two
    // spaces are refused. The value may already be overwritten when this returns false; that does
    // no harm, since no other word can match the same text and the behaviour is then dropped.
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
    if (text == "garbage") return Behaviour{Behaviour::Kind::garbage};
    if (text == "tls") return Behaviour{Behaviour::Kind::tls};
    if (text == "cutoff") return Behaviour{Behaviour::Kind::cutoff};
    if (text == "garbage 200") {
        behaviour.kind = Behaviour::Kind::garbage;
        behaviour.in_http = true;
        return behaviour;
    }
    if (number_after("delay ", behaviour.seconds) && behaviour.seconds >= 0) {
        behaviour.kind = Behaviour::Kind::delay;
        return behaviour;
    }
    if (number_after("error ", behaviour.code) && behaviour.code >= -999 && behaviour.code <= 999) {
        behaviour.kind = Behaviour::Kind::error;
        return behaviour;
    }
    if (text.substr(0, 4) == "mix ") {
        std::string_view rest = text.substr(4);
        const char* end = rest.data() + rest.size();
        auto [after_percent, percent_error] = std::from_chars(rest.data(), end, behaviour.percent);
        // The end is tested before the character there is read, because "mix 30" stops right after
        // the percentage. "mix 30 12345" passes with percent 30 and draw 12345.
        if (percent_error != std::errc() || after_percent == end || *after_percent != ' ' || behaviour.percent < 0 ||
            behaviour.percent > 100)
            return std::nullopt;
        auto [after_draw, draw_error] = std::from_chars(after_percent + 1, end, behaviour.draw);
        if (draw_error != std::errc() || after_draw != end) return std::nullopt;
        behaviour.kind = Behaviour::Kind::mix;
        return behaviour;
    }
    return std::nullopt;
}

namespace {

// splitmix64: a good spread of bits from consecutive keys.
std::uint64_t mixed(std::uint64_t key)
{
    // The arithmetic is unsigned and wraps modulo 2^64, which the method relies on. The same key
    // gives the same bits on every machine, and different keys never give the same result.
    key += 0x9E3779B97F4A7C15ull;
    key = (key ^ (key >> 30)) * 0xBF58476D1CE4E5B9ull;
    key = (key ^ (key >> 27)) * 0x94D049BB133111EBull;
    return key ^ (key >> 31);
}

}  // namespace

Behaviour drawn_behaviour(const Behaviour& behaviour, int request_number)
{
    if (behaviour.kind != Behaviour::Kind::mix) return behaviour;
    // The draw is mixed on its own before the request number joins it. With a plain XOR, draw 1 at
    // request 2 and draw 2 at request 1 would both start from 3 and meet the same fault.
    std::uint64_t bits = mixed(mixed(behaviour.draw) ^ static_cast<std::uint64_t>(request_number));
    Behaviour drawn;
    // The remainder runs from 0 to 99, so 30 percent means 0 to 29 are faults, 0 percent never
    // faults and 100 percent always does. The untouched Behaviour returned here is the normal
    // answer.
    if (static_cast<int>(bits % 100) >= behaviour.percent) return drawn;
    // Dividing takes away the part already used, so the kind of fault does not depend on how the
    // percentage fell; the same is done before the delay or the cut length is drawn.
    bits /= 100;
    const int fault = static_cast<int>(bits % 8);
    bits /= 8;
    switch (fault) {
    case 0: drawn.kind = Behaviour::Kind::silent; break;
    case 1:
        drawn.kind = Behaviour::Kind::delay;
        // The remainder is 0 to 200, which gives 50 to 250 milliseconds. The seconds stay 0.
        drawn.milliseconds = 50 + static_cast<int>(bits % 201);
        break;
    case 2: drawn.kind = Behaviour::Kind::http500; break;
    case 3: drawn.kind = Behaviour::Kind::garbage; break;
    case 4:
        drawn.kind = Behaviour::Kind::garbage;
        drawn.in_http = true;
        break;
    case 5: drawn.kind = Behaviour::Kind::tls; break;
    case 6:
        drawn.kind = Behaviour::Kind::error;
        drawn.code = -1;
        break;
    default:
        drawn.kind = Behaviour::Kind::cutoff;
        // Gives 0 to 999 thousandths, so the body is never kept whole, and the -1 that stands for
        // the fixed cut is not drawn.
        drawn.kept_permille = static_cast<int>(bits % 1000);
    }
    return drawn;
}

std::string behaviour_name(const Behaviour& behaviour)
{
    // There is no default case, so compilers that check switches over enums can point out a Kind
    // without a name. The empty result below is only for values outside the enum.
    switch (behaviour.kind) {
    case Behaviour::Kind::answer: return "answer";
    case Behaviour::Kind::silent: return "silent";
    case Behaviour::Kind::delay: return "delay";
    case Behaviour::Kind::http500: return "http500";
    case Behaviour::Kind::error: return "error " + std::to_string(behaviour.code);
    case Behaviour::Kind::garbage: return behaviour.in_http ? "garbage 200" : "garbage";
    case Behaviour::Kind::tls: return "tls";
    case Behaviour::Kind::cutoff: return "cutoff";
    case Behaviour::Kind::mix: return "mix";
    }
    return {};
}

std::string garbage_bytes(std::uint64_t key)
{
    std::uint64_t bits = mixed(key);
    // The length is 64 to 1024 bytes, since the remainder is at most 960.
    std::string bytes(64 + bits % 961, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        // One mixing yields eight bytes, taken from the lowest up. It is renewed at index 0 as
        // well, so the first bytes are not the value that set the length.
        if (i % 8 == 0) bits = mixed(bits);
        bytes[i] = static_cast<char>(bits >> (8 * (i % 8)));
        // Nothing that could start markup or an HTTP status line.
        if (bytes[i] == '<' || bytes[i] == 'H') bytes[i] = '\x7f';
    }
    return bytes;
}

// What the requests of one gateway share. It lives behind a pointer, so the const answer() can
// still fill the signer cache; it does so while holding the mutex.
struct Gateway::State {
    std::mutex mutex;
    xmlSchemaPtr schema = nullptr;
    bool validate = true;  // false when no schema was given
    std::string certificate_b64;
    XmlSecKeyPtr key;
    std::unique_ptr<X509_STORE, OpenSslFree<X509_STORE_free>> authorities{X509_STORE_new()};
    std::map<std::string, KnownSigner> signers;  // by the token's bytes, used under the mutex
    // Set only after all the authorities were loaded, so one that could not be read keeps ready()
    // false.
    bool any_authority = false;
    SystemClock system_clock;
    // Points at the member above unless the constructor is given another clock, which is not owned
    // here.
    const Clock* clock = &system_clock;

    ~State()
    {
        if (schema) xmlSchemaFree(schema);
    }

    std::time_t now() const { return std::chrono::system_clock::to_time_t(clock->now()); }
    std::string accepted_answer(const std::string& uuid, const std::string& bkp, std::time_t now,
                                const std::string& warnings) const;
};

// Writes the whole answer with empty DigestValue and SignatureValue elements, and xmlsec fills
// them in. The FIK and the warnings lie in the signed body, so they have to be in the text before
// signing. Any failure returns an empty string, which answer() reports as error -1.
std::string Gateway::State::accepted_answer(const std::string& uuid, const std::string& bkp, std::time_t now,
                                            const std::string& warnings) const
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
        "\" dat_prij=\"" + prague_time(now) + "\"/><eet:Potvrzeni fik=\"" + new_fik() + "\" test=\"true\"/>" +
        warnings + "</eet:Odpoved></soapenv:Body></soapenv:Envelope>\n";

    XmlDocPtr document(xmlReadMemory(text.data(), static_cast<int>(text.size()), "answer.xml", nullptr, XML_PARSE_NONET));
    // As when verifying, the Body's Id must be registered before signing, or the reference to it
    // cannot be resolved.
    if (!document || !declare_body_ids(document.get())) return {};
    xmlNodePtr signature = xmlSecFindNode(xmlDocGetRootElement(document.get()), xmlSecNodeSignature, xmlSecDSigNs);
    DSigContext context(nullptr);
    if (!signature || !context.ready() || !key) return {};
    context.borrow_key(key.get());
    if (xmlSecDSigCtxSign(context.get(), signature) < 0) return {};
    xmlChar* bytes = nullptr;
    int size = 0;
    // The document is written without added indentation, since new whitespace inside the body
    // would no longer match the digest. libxml2 allocates the buffer and the next line takes it
    // over, also when it is null.
    xmlDocDumpMemory(document.get(), &bytes, &size);
    XmlStringPtr serialised(bytes);
    return serialised ? std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size)) : std::string();
}

// Problems are not thrown: the constructor stops or leaves a member empty, and ready() gives the
// verdict. Callers should ask it before the first request.
Gateway::Gateway(const std::filesystem::path& schema, const std::string& certificate_pem, const std::string& key_pem,
                 const std::vector<std::string>& authorities, const Clock* clock)
    : state_(std::make_unique<State>())
{
    if (clock) state_->clock = clock;
    for (const std::string& text : authorities) {
        std::vector<X509Ptr> certificates;
        // PEM is recognised by its marker and may hold several certificates; anything else is read
        // as one DER certificate. DER that does not parse leaves a null entry, which the test
        // after the branches catches.
        if (text.find("-----BEGIN") == std::string::npos) {
            const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
            certificates.emplace_back(d2i_X509(nullptr, &p, static_cast<long>(text.size())));
        } else {
            BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
            while (X509* next = bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr)
                certificates.emplace_back(next);
            ERR_clear_error();  // the end of the certificates is reported as an error
        }
        if (certificates.empty() || !certificates.front() || !state_->authorities) return;
        for (const X509Ptr& certificate : certificates)
            if (X509_STORE_add_cert(state_->authorities.get(), certificate.get()) != 1) return;
    }
    state_->any_authority = !authorities.empty();

    if (!init_xml_security()) return;
    // An empty path switches schema validation off on purpose. A path that was given but cannot be
    // loaded leaves the schema null with validation still on, and then ready() is false.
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
        // i2d_X509 allocates the DER buffer because the pointer is null. The certificate is
        // encoded once here and the text is reused as the token in all accepted answers.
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
    return (state_->schema || !state_->validate) && state_->key && !state_->certificate_b64.empty() &&
           state_->any_authority;
}

HttpReply Gateway::answer(std::string_view request, const Behaviour& behaviour) const
{
    // Answered before the lock and the parsing, so this fault does not depend on what was sent.
    if (behaviour.kind == Behaviour::Kind::http500) return {500, soap_fault("Server", "Internal Server Error")};

    // Held until the answer is complete, so requests are handled one at a time. The signer
    // pointers and the schema are used under it.
    std::lock_guard lock(state_->mutex);
    // Read once, so that the certificate check, the warnings and the time in the answer agree with
    // each other.
    const std::time_t now = state_->now();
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

    // A forced error comes after the envelope check, so a request that is not SOAP still gets the
    // fault with status 500, and the error can carry the request's uuid. Kinds other than this and
    // http500 go through the usual checks; delaying or cutting is left to the caller.
    if (behaviour.kind == Behaviour::Kind::error) return {200, error_answer(behaviour.code, uuid, now)};
    if (!trzba || (state_->validate && !schema_valid(state_->schema, trzba))) return {200, error_answer(3, uuid, now)};
    X509Ptr signer = signer_if_valid(document.get(), envelope, body, state_->authorities.get(), state_->signers, now);
    if (!signer) return {200, error_answer(4, uuid, now)};

    xmlNodePtr data = child(trzba, "Data", eet_ns);
    xmlNodePtr kody = child(trzba, "KontrolniKody", eet_ns);
    std::string pkp = without_whitespace(text_of(child(kody, "pkp", eet_ns)));
    std::string bkp = without_whitespace(text_of(child(kody, "bkp", eet_ns)));
    std::string signature;
    // BKP is compared in upper case, so lower-case digits are accepted. It is computed from the
    // decoded PKP bytes, which is why a PKP that is not Base64 ends in the same error.
    if (!decode_base64(pkp, signature) || upper(bkp) != bkp_of_signature(signature))
        return {200, error_answer(5, uuid, now)};

    const std::string dic_popl = attribute(data, "dic_popl");
    // The text the till should have signed is rebuilt from the Data attributes. If one of them
    // differs from what went into PKP, the check below gives warning 3 and the message is still
    // accepted.
    std::string textpkp = make_textpkp(dic_popl, attribute(data, "id_provoz"), attribute(data, "id_pokl"),
                                       attribute(data, "porad_cis"), attribute(data, "dat_trzby"),
                                       attribute(data, "celk_trzba"));
    std::vector<int> warnings;
    if (dic_popl != dic_of(signer.get())) warnings.push_back(1);
    if (!pkp_valid(signer.get(), textpkp, signature)) warnings.push_back(3);
    for (int code : time_warnings(attribute(data, "dat_trzby"), attribute(hlavicka, "dat_odesl"), now))
        warnings.push_back(code);

    std::string overeni = attribute(hlavicka, "overeni");
    // An XML Schema boolean may be written as "true" or as "1". Such a message has passed all the
    // checks, but it gets error 0 with its warnings instead of a FIK and a signature.
    if (overeni == "true" || overeni == "1") return {200, error_answer(0, uuid, now, warning_elements(warnings))};

    std::string accepted = state_->accepted_answer(uuid, bkp, now, warning_elements(warnings));
    if (accepted.empty()) return {200, error_answer(-1, uuid, now)};
    return {200, accepted};
}

}  // namespace nobrel::eet::sim
