/*
 * Signs an XML request with the trader's key and writes the signed copy to another file.
 * podepisxml goes through library set-up, the slot, the key, the signature context, the parsed
 * template and the signature, and writes the output last, so a failure before the write leaves an
 * older output file as it was. vlaknoxml runs it on a worker thread and shows the collected
 * messages once that thread has ended. The slot's flag and the key cache are shared by the whole
 * process.
 */
#include "eet/signing.h"

#include "core/atomic_file.h"
#include "eet/key_file_cache.h"
#include "eet/xml_security.h"

#include <openssl/crypto.h>
#include <xmlsec/crypto.h>
#include <xmlsec/parser.h>
#include <xmlsec/xmltree.h>

#include <atomic>
#include <fstream>
#include <iostream>
#include <memory>
#include <thread>

namespace nobrel::eet {
namespace {

constexpr const char* dll = "Zpráva z DLL";

/// Lets one signing run at a time: the key is lent to it, not copied.
class SigningSlot {
public:
    // exchange returns the old value, so the slot is taken when the flag was false. A second
    // caller does not wait: taken() is false and its signing fails at once.
    SigningSlot() : taken_(!busy().exchange(true)) {}
    ~SigningSlot()
    {
        // A refused slot leaves the flag alone; clearing it would admit a third signing while the
        // first still uses the key.
        if (taken_) busy().store(false);
    }
    SigningSlot(const SigningSlot&) = delete;
    SigningSlot& operator=(const SigningSlot&) = delete;
    bool taken() const { return taken_; }

private:
    static std::atomic<bool>& busy()
    {
        static std::atomic<bool> flag{false};
        return flag;
    }
    bool taken_;
};

/// The trader's key, parsed once per run (again when the file or the password changes) and lent
/// to each signing as it is: null when it cannot be read.
std::shared_ptr<const XmlSecKeyPtr> signing_key(const std::string& key_file, const std::string& password)
{
    // xmlsec1 drops the file BIO it made when the file cannot be opened, so a missing key file
    // is found here first.
    if (!std::ifstream(key_file, std::ios::binary)) {
        std::cerr << "Error: failed to load pkcs12 key from \"" << key_file << "\".\n";
        return nullptr;
    }
    static KeyFileCache<XmlSecKeyPtr> cache;
    auto loaded = cache.get(key_file, password, [&]() -> std::shared_ptr<const XmlSecKeyPtr> {
        // The password is passed directly, without a callback. A wrong password or a damaged file
        // gives null, which is handed on as null.
        XmlSecKeyPtr parsed(xmlSecCryptoAppKeyLoad(key_file.c_str(), xmlSecKeyDataFormatPkcs12, password.c_str(),
                                                   nullptr, nullptr));
        if (!parsed) return nullptr;
        return std::make_shared<const XmlSecKeyPtr>(std::move(parsed));
    });
    if (!loaded) std::cerr << "Error: failed to load pkcs12 key from \"" << key_file << "\".\n";
    return loaded;
}

/// The key is the trader's, given to the context: key material that a (queued) document carries
/// in its KeyInfo is never read.
bool prepare_key_info(xmlSecDSigCtx* context, DeferredMessages& messages)
{
    if (context == nullptr) {
        messages.add(dll, "Error: dsig context is null");
        return false;
    }
    // With an empty list xmlsec would accept all kinds of key data; this one entry limits reading
    // to key names.
    if (xmlSecPtrListAdd(&context->keyInfoReadCtx.enabledKeyData, const_cast<void*>(static_cast<const void*>(xmlSecKeyDataNameId))) < 0) {
        messages.add(dll, "Error: failed to prepare key info context");
        messages.add(dll, "Error: dsig context preparation failed\n");
        return false;
    }
    // Only references into this document are followed.
    context->enabledReferenceUris = xmlSecTransformUriTypeSameDocument;
    return true;
}

// signature_node points into the returned document, so it is valid only as long as that document
// lives.
XmlDocPtr load_template(const std::filesystem::path& input, xmlNodePtr& signature_node)
{
    if (input.empty()) {
        std::cerr << "Error: xml filename is null\n";
        return nullptr;
    }
    std::error_code error;
    if (!std::filesystem::is_regular_file(input, error)) {
        std::cerr << "Error: failed to open file \"" << input.string() << "\"\n";
        return nullptr;
    }
    XmlDocPtr document(xmlSecParseFile(input.c_str()));
    if (!document) {
        std::cerr << "Error: failed to parse xml file \"" << input.string() << "\"\n";
        return nullptr;
    }
    // Has to happen before signing: the parser does not know wsu:Id as an ID by itself, and a
    // "#..." reference to the body would find nothing.
    if (!declare_body_ids(document.get())) return nullptr;
    xmlNodePtr root = xmlDocGetRootElement(document.get());
    if (root == nullptr) {
        std::cerr << "Error: failed to get root element\n";
        return nullptr;
    }
    signature_node = xmlSecFindNode(root, xmlSecNodeSignature, xmlSecDSigNs);
    if (signature_node == nullptr) {
        std::cerr << "Error: failed to find default node with name=\"" << xmlSecNodeSignature << "\"\n";
        return nullptr;
    }
    return document;
}

}  // namespace

bool podepisxml(const std::filesystem::path& input, const std::filesystem::path& key_file, const std::string& password,
                const std::filesystem::path& output, DeferredMessages& messages)
{
    if (!init_xml_security()) {
        messages.add(dll, "Error: initialization failed");
        return false;
    }

    // Declared before the key and the context, so it is destroyed after them: the next signing
    // cannot start while this one still holds the key.
    SigningSlot slot;
    if (!slot.taken()) {
        messages.add("chyba", "Error: keys manager already initialized");
        messages.add(dll, "Error: keys manager creation failed\n");
        return false;
    }
    const std::shared_ptr<const XmlSecKeyPtr> key = signing_key(key_file.string(), password);
    if (!key) {
        messages.add(dll, "Error: keys manager creation failed\n");
        return false;
    }

    DSigContext context(nullptr);
    if (!context.ready()) {
        messages.add(dll, "Error: dsig context initialization failed\n");
        return false;
    }
    if (!prepare_key_info(context.get(), messages)) return false;
    // The context gets a raw pointer. key is declared above context and therefore outlives it.
    context.borrow_key(key->get());

    xmlNodePtr signature_node = nullptr;
    XmlDocPtr document = load_template(input, signature_node);
    if (!document) {
        messages.add(dll, "Error: failed to load template");
        return false;
    }
    // The digest and signature values are filled into the parsed tree itself, which is why the
    // same document is dumped below.
    if (xmlSecDSigCtxSign(context.get(), signature_node) < 0) {
        messages.add(dll, "Error: signature failed");
        return false;
    }

    xmlChar* bytes = nullptr;
    int size = 0;
    xmlDocDumpMemory(document.get(), &bytes, &size);
    // Takes over the buffer at once, so it is freed on success and failure alike. If the dump
    // produced nothing, the null test ends the condition before a view of the bytes is built.
    XmlStringPtr serialised(bytes);
    if (!serialised ||
        !write_file_whole(output, std::string_view(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size)))) {
        std::cerr << "Error: failed to open output file \"" << output.string() << "\"\n";
        return false;
    }
    return true;
}

vlaknoxml::vlaknoxml(std::filesystem::path working_folder, std::string certifikat_soubor, std::string certifikat_heslo)
    : folder_(std::move(working_folder)), soubor_(std::move(certifikat_soubor)), heslo_(std::move(certifikat_heslo))
{
}

vlaknoxml::~vlaknoxml()
{
    // A plain memset just before the string is freed could be optimised away; OPENSSL_cleanse is
    // not.
    OPENSSL_cleanse(heslo_.data(), heslo_.size());
}

bool vlaknoxml::run(UserDialogs& dialogs)
{
    // Emptied first, so that a second run does not show the boxes of the previous one again.
    messages_ = {};
    std::thread worker([this] {
        signed_ = podepisxml(folder_ / "tmp.xml", folder_ / soubor_, heslo_, folder_ / "vystup.xml", messages_);
    });
    // The worker writes signed_ and messages_ without a lock; they may be read here because the
    // join comes first.
    worker.join();
    messages_.show(dialogs);
    return signed_;
}

}  // namespace nobrel::eet
