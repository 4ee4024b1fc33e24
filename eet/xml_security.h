#pragma once
// libxml2 and xmlsec handles and the once-per-process set-up, for the signing and the simulator.
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>

#include <memory>
#include <string>

namespace nobrel::eet {

/// Frees a libxml2 or xmlsec object with its library's own function.
template <auto Free>
struct XmlFree {
    template <class T>
    void operator()(T* p) const { Free(p); }
};

/// Owning pointers to libxml2 and xmlsec objects.
using XmlDocPtr = std::unique_ptr<xmlDoc, XmlFree<xmlFreeDoc>>;
using XmlSecKeyPtr = std::unique_ptr<xmlSecKey, XmlFree<xmlSecKeyDestroy>>;

/// A string allocated by libxml2.
struct XmlStringFree {
    void operator()(xmlChar* p) const { xmlFree(p); }
};
using XmlStringPtr = std::unique_ptr<xmlChar, XmlStringFree>;

/// A signature context that is finalised when it goes out of scope.
class DSigContext {
public:
    /// keys_manager may be null when the key is set directly.
    explicit DSigContext(xmlSecKeysMngrPtr keys_manager)
        : ready_(xmlSecDSigCtxInitialize(&context_, keys_manager) >= 0) {}
    ~DSigContext()
    {
        if (!ready_) return;
        if (borrowed_) context_.signKey = nullptr;  // its owner frees it
        xmlSecDSigCtxFinalize(&context_);
    }
    DSigContext(const DSigContext&) = delete;
    DSigContext& operator=(const DSigContext&) = delete;

    /// False when the context could not be initialised.
    bool ready() const { return ready_; }
    xmlSecDSigCtx* get() { return &context_; }

    /// Signs or verifies with a key that stays its owner's, who keeps it alive and unchanged
    /// until the context ends: copying a key with its certificates costs more than a signature.
    void borrow_key(xmlSecKeyPtr key)
    {
        context_.signKey = key;
        borrowed_ = true;
    }

private:
    xmlSecDSigCtx context_{};
    bool ready_;
    bool borrowed_ = false;
};

/// Initialises libxml2, xmlsec (compatible with 1.2.24) and its OpenSSL back end, with the
/// OpenSSL providers, once per process; later calls repeat the first outcome. Failures are
/// written to the standard error stream.
bool init_xml_security();

/// Declares as XML ID every attribute with the local name "Id" of every element with the local
/// name "Body", children before their parent. False (with a line on the standard error stream)
/// when a value is already the ID of another attribute.
bool declare_body_ids(xmlDocPtr document);

/// The attribute's value, or empty when the element does not carry it.
std::string attribute(xmlNodePtr node, const char* name, const char* ns_uri = nullptr);

}  // namespace nobrel::eet
