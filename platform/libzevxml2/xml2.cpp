// XML documents over libxml2 for the generated XML2 and XML3 layouts (zevxml2.h).
//
// Bodies are parsed without network access, without loading a DTD or external entities and without
// substituting entities into the tree; errors are not printed. Nothing here writes a value to a log.
//
// What goes into a document must come out of the written body as it went in: values are UTF-8 made
// of XML characters only (no C0 control but tab, line feed and carriage return, no surrogate, no
// U+FFFE or U+FFFF, no overlong or truncated sequence), names are XML names of the same, and a body
// is handed out only when it parses again as well-formed XML in its encoding (a name that encoding
// cannot hold comes out as a character reference, which is no name). A refusal writes an error line
// (the place, never the value) and answers -1 with nothing set or written.
#include <libxml/encoding.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlstring.h>

#include "globle_zev30.h"
#include "kolsys.h"
#include "zevxml2.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr long kMaxOrdinal = 9999;

// The most characters a body at text may hold: up to byte 32767 of the message buffer it lies in,
// or 32767 elsewhere.
size_t BodyRoom(const char *text) {
    const char *bufs[] = {pgCommArea, pgNewCommArea};
    for (const char *b : bufs)
        if (text >= b && text < b + iMSGBUFSIZE) return static_cast<size_t>(b + iMAXMSGLEN - text);
    return iMAXMSGLEN;
}

const xmlChar *X(const char *s) { return reinterpret_cast<const xmlChar *>(s); }

// Whether s is UTF-8 of XML characters only; *at gets the offset of the first byte that is not.
bool XmlText(const char *s, size_t *at = nullptr) {
    const auto *p = reinterpret_cast<const unsigned char *>(s);
    size_t i = 0;
    for (;;) {
        const unsigned c = p[i];
        if (c == 0) return true;
        unsigned cp = 0;
        int more = 0;
        if (c < 0x80) {
            cp = c;
        } else if (c >= 0xC2 && c <= 0xDF) {
            cp = c & 0x1F, more = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            cp = c & 0x0F, more = 2;
        } else if (c >= 0xF0 && c <= 0xF4) {
            cp = c & 0x07, more = 3;
        } else {
            break;  // a continuation byte, C0 or C1 (overlong), or above U+10FFFF
        }
        int k = 1;
        for (; k <= more && (p[i + k] & 0xC0) == 0x80; ++k) cp = cp << 6 | (p[i + k] & 0x3F);
        if (k <= more) break;  // truncated
        const unsigned least[] = {0, 0x80, 0x800, 0x10000};
        const bool xml_char = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                              (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
        if (cp < least[more] || !xml_char) break;  // overlong, a surrogate, or no XML character
        i += static_cast<size_t>(more) + 1;
    }
    if (at != nullptr) *at = i;
    return false;
}

bool XmlName(const std::string &s) { return !s.empty() && XmlText(s.c_str()) && xmlValidateName(X(s.c_str()), 0) == 0; }

// The error line of a refusal: the call, where it stands and why; never a value.
// A path that is no UTF-8 text of XML characters shows as "?".
void Refused(const char *call, const char *path, const char *why) {
    if (path == nullptr) path = "";
    KOL_DEBUGERR("%s: [%.80s] refused: %s", call, XmlText(path) ? path : "?", why);
}

// The steps of a path, each an XML name; false when one is not.
bool Steps(const char *path, std::vector<std::string> &out) {
    if (path == nullptr) return false;
    std::string_view p(path);
    while (!p.empty()) {
        size_t slash = p.find('/');
        std::string step(p.substr(0, slash));
        if (!step.empty()) {
            if (!XmlName(step)) return false;
            out.push_back(step);
        }
        if (slash == std::string_view::npos) break;
        p.remove_prefix(slash + 1);
    }
    return true;
}

// "" reads as 0; otherwise decimal digits up to kMaxOrdinal.
bool Ordinal(const char *text, long &n) {
    n = 0;
    if (text == nullptr) return false;
    size_t len = strnlen(text, 6);
    if (len > 4) return false;
    for (size_t i = 0; i < len; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        n = n * 10 + (text[i] - '0');
    }
    return n <= kMaxOrdinal;
}

// The n-th element child of parent named name (counting from 0), or nullptr; *count gets how many
// such children there are when it stops short.
xmlNodePtr Child(xmlNodePtr parent, const std::string &name, long n, long *count = nullptr) {
    long seen = 0;
    for (xmlNodePtr c = parent->children; c != nullptr; c = c->next) {
        if (c->type != XML_ELEMENT_NODE || !xmlStrEqual(c->name, X(name.c_str()))) continue;
        if (seen == n) return c;
        ++seen;
    }
    if (count != nullptr) *count = seen;
    return nullptr;
}

// The element at path and ordinal under root; with create the missing ones are added.
xmlNodePtr Element(xmlNodePtr root, const char *path, const char *ordinal, bool create) {
    std::vector<std::string> steps;
    long n = 0;
    if (root == nullptr || !Steps(path, steps) || !Ordinal(ordinal, n)) return nullptr;
    xmlNodePtr at = root;
    for (size_t i = 0; i < steps.size(); ++i) {
        long want = i + 1 == steps.size() ? n : 0, have = 0;
        xmlNodePtr next = Child(at, steps[i], want, &have);
        if (next == nullptr) {
            if (!create) return nullptr;
            for (; have <= want; ++have) next = xmlNewChild(at, nullptr, X(steps[i].c_str()), nullptr);
            if (next == nullptr) return nullptr;
        }
        at = next;
    }
    return at;
}

// Whether the body of size bytes parses as well-formed XML in the encoding it declares.
bool WellFormed(const xmlChar *body, int size) {
    xmlDocPtr d = xmlReadMemory(reinterpret_cast<const char *>(body), size, nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    const bool ok = d != nullptr && xmlDocGetRootElement(d) != nullptr;
    xmlFreeDoc(d);
    return ok;
}

}  // namespace

extern "C" {

int kolInitXml2(xmlDocPtr *doc, xmlNodePtr *root, int mode, const char *encoding, const char *text) {
    if (doc == nullptr || root == nullptr) return -1;
    *doc = nullptr;
    *root = nullptr;
    if (text == nullptr) return -1;
    if (mode == 1) {
        if (!XmlName(text)) {
            Refused("kolInitXml2", "", "the root element's name is no XML name");
            return -1;
        }
        xmlDocPtr d = xmlNewDoc(X("1.0"));
        xmlNodePtr r = d == nullptr ? nullptr : xmlNewDocNode(d, nullptr, X(text), nullptr);
        if (r == nullptr) {
            xmlFreeDoc(d);
            return -1;
        }
        xmlDocSetRootElement(d, r);
        *doc = d;
        *root = r;
        return 0;
    }
    if (mode != 0) return -1;
    size_t len = strnlen(text, BodyRoom(text));
    const char *enc = encoding != nullptr && encoding[0] != '\0' ? encoding : nullptr;
    xmlDocPtr d = xmlReadMemory(text, static_cast<int>(len), nullptr, enc, XML_PARSE_NONET | XML_PARSE_NOERROR |
                                                                            XML_PARSE_NOWARNING);
    xmlNodePtr r = d == nullptr ? nullptr : xmlDocGetRootElement(d);
    if (r == nullptr) {
        xmlFreeDoc(d);
        return -1;
    }
    *doc = d;
    *root = r;
    return 0;
}

int kolSetXml2NodeValue(xmlNodePtr root, const char *path, const char *ordinal, const char *value, int attrflag,
                        const char *attrname) {
    if (value == nullptr) value = "";
    size_t at = 0;
    if (!XmlText(value, &at)) {
        char why[96];
        snprintf(why, sizeof why, "the value is no UTF-8 text of XML characters (byte %zu)", at);
        Refused("kolSetXml2NodeValue", path, why);
        return -1;
    }
    if (attrflag != 0 && (attrname == nullptr || !XmlName(attrname))) {
        Refused("kolSetXml2NodeValue", path, "the attribute name is no XML name");
        return -1;
    }
    xmlNodePtr node = Element(root, path, ordinal, true);
    if (node == nullptr) {
        Refused("kolSetXml2NodeValue", path, root == nullptr ? "no document" : "the path or ordinal is refused");
        return -1;
    }
    if (attrflag != 0) return xmlSetProp(node, X(attrname), X(value)) == nullptr ? -1 : 0;
    // The value is text: its markup characters are escaped, not parsed.
    xmlChar *text = xmlEncodeSpecialChars(node->doc, X(value));
    if (text == nullptr) return -1;
    xmlNodeSetContent(node, text);
    xmlFree(text);
    return 0;
}

int kolGetXml2NodeValue(xmlNodePtr root, const char *path, const char *ordinal, char *out, int attrflag,
                        const char *attrname) {
    if (out == nullptr) return -1;
    out[0] = '\0';
    if (attrflag != 0 && (attrname == nullptr || !XmlName(attrname))) return -1;
    xmlNodePtr node = Element(root, path, ordinal, false);
    if (node == nullptr) return -1;
    xmlChar *v = attrflag != 0 ? xmlGetProp(node, X(attrname)) : xmlNodeGetContent(node);
    if (v == nullptr) return -1;
    size_t len = strlen(reinterpret_cast<const char *>(v));
    int rc = -1;
    if (len < _VALSIZE) {
        memcpy(out, v, len + 1);
        rc = 0;
    }
    xmlFree(v);
    return rc;
}

int kolGetXml2Msg(char *out, const char *encoding, xmlDocPtr doc) {
    if (out == nullptr) return -1;
    size_t room = BodyRoom(out);
    out[0] = '\0';
    if (doc == nullptr) return -1;
    const char *enc = encoding != nullptr && encoding[0] != '\0' ? encoding : "UTF-8";
    // An unknown encoding is refused here, before libxml2 would print its own line about it.
    xmlCharEncodingHandlerPtr handler = xmlFindCharEncodingHandler(enc);
    if (handler == nullptr) return -1;
    xmlCharEncCloseFunc(handler);
    xmlChar *mem = nullptr;
    int size = 0;
    xmlDocDumpMemoryEnc(doc, &mem, &size, enc);
    int rc = -1;
    if (mem != nullptr && size >= 0 && static_cast<size_t>(size) <= room &&
        memchr(mem, '\0', static_cast<size_t>(size)) == nullptr) {
        if (WellFormed(mem, size)) {
            memcpy(out, mem, static_cast<size_t>(size));
            out[size] = '\0';
            rc = 0;
        } else {
            Refused("kolGetXml2Msg", enc, "the document is no well-formed XML in this encoding (a name it cannot hold)");
        }
    } else if (mem != nullptr) {
        Refused("kolGetXml2Msg", enc, "the document does not fit the body's room");
    }
    xmlFree(mem);
    return rc;
}

void kolEndXml2(xmlDocPtr doc) {
    if (doc != nullptr) xmlFreeDoc(doc);
}

}  // extern "C"
