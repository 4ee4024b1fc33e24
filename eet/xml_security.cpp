/*
 * Sets up libxml2 and xmlsec for the process and provides helpers for reading and marking XML
 * nodes. init_xml_security runs init_once a single time and remembers its outcome.
 * declare_body_ids walks the tree and registers Id attributes, because without a DTD libxml2 does
 * not know that they are IDs, and a signature reference such as "#x" could not be resolved.
 */
#include "eet/xml_security.h"

#include "eet/crypto_init.h"

#include <xmlsec/crypto.h>

#include <iostream>
#include <mutex>

namespace nobrel::eet {
namespace {

bool init_once()
{
    xmlInitParser();
    LIBXML_TEST_VERSION
    xmlTreeIndentString = "\t";
    // The providers come before xmlsec's own crypto set-up further down, which relies on OpenSSL.
    if (!load_crypto_providers()) {
        std::cerr << "Error: xmlsec crypto intialization failed.\n";
        return false;
    }
    if (xmlSecInit() < 0) {
        std::cerr << "Error: xmlsec intialization failed.\n";
        return false;
    }
    if (xmlSecCheckVersionExt(1, 2, 24, xmlSecCheckVersionABICompatible) != 1) {
        std::cerr << "Error: loaded xmlsec library version is not compatible.\n";
        return false;
    }
    if (xmlSecCryptoAppInit(nullptr) < 0 || xmlSecCryptoInit() < 0) {
        std::cerr << "Error: xmlsec crypto intialization failed.\n";
        return false;
    }
    return true;
}

bool declare_ids_below(xmlDocPtr document, xmlNodePtr node)
{
    // Recurses into elements only; one failure below ends the whole walk.
    for (xmlNodePtr child = node->children; child; child = child->next) {
        if (child->type == XML_ELEMENT_NODE && !declare_ids_below(document, child)) return false;
    }
    if (!xmlStrEqual(node->name, BAD_CAST "Body")) return true;
    for (xmlAttrPtr attr = node->properties; attr; attr = attr->next) {
        if (!xmlStrEqual(attr->name, BAD_CAST "Id")) continue;
        XmlStringPtr value(xmlNodeListGetString(document, attr->children, 1));
        if (!value) continue;
        xmlAttrPtr existing = xmlGetID(document, value.get());
        // An attribute that is already registered is accepted, so a second call on the same
        // document succeeds. The same value on two different attributes is refused, since a
        // reference to it would be ambiguous.
        if (existing == nullptr) {
            if (xmlAddID(nullptr, document, value.get(), attr) == nullptr) {
                std::cerr << "Error: failed to add ID attribute \"" << value.get() << "\" for node Body\n";
                return false;
            }
        } else if (existing != attr) {
            std::cerr << "Error: duplicate ID attribute \"" << value.get() << "\"\n";
            return false;
        }
    }
    return true;
}

}  // namespace

bool init_xml_security()
{
    static std::once_flag once;
    static bool ready = false;
    // Threads that arrive during the first call wait here until it has finished, so ready is read
    // only after it was set.
    std::call_once(once, [] { ready = init_once(); });
    return ready;
}

bool declare_body_ids(xmlDocPtr document)
{
    xmlNodePtr root = xmlDocGetRootElement(document);
    return root == nullptr || declare_ids_below(document, root);
}

std::string attribute(xmlNodePtr node, const char* name, const char* ns_uri)
{
    // Without ns_uri only an attribute in no namespace matches; a prefixed one of the same local
    // name is not found.
    XmlStringPtr value(ns_uri ? xmlGetNsProp(node, BAD_CAST name, BAD_CAST ns_uri) : xmlGetNoNsProp(node, BAD_CAST name));
    return value ? reinterpret_cast<const char*>(value.get()) : "";
}

}  // namespace nobrel::eet
