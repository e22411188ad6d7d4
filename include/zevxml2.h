/*
 * zevxml2.h - XML documents for the generated XML2 and XML3 layouts (libzevxml2, over libxml2).
 *
 * A layout opens a document (a new one with a named root, or one parsed from a received body),
 * sets or reads element texts and attributes by path and ordinal, writes the document into a body
 * and releases it.
 *
 * Paths: element names separated by '/', taken from the root element down ("Head/Code"); empty steps
 * are skipped, an empty path is the root itself. Every step takes the first element of its name but
 * the last, which takes the element of that name whose ordinal the text names: "" or "0" the first,
 * "1" the second, and so on up to 9999. Names are XML names; anything else is refused.
 * Attribute flag: 0 the element's text, any other value the attribute attrname of the element.
 *
 * Texts inside the tree are UTF-8. A value must be UTF-8 of XML characters (no C0 control but tab,
 * line feed and carriage return, no surrogate, U+FFFE or U+FFFF, no overlong sequence) and a name an
 * XML name of the same; anything else is refused, so every value and name set comes back from the
 * written body as it was set. The encoding of a body applies to the body only: it is read in (mode 0)
 * and written out (kolGetXml2Msg) in that encoding; a document that would not be well-formed XML in
 * it (a name the encoding cannot hold) is not written.
 *
 * Room: a value read is at most _VALSIZE - 1 bytes (a longer one reads as empty). A body written
 * into pgCommArea or pgNewCommArea may reach byte 32767 of that buffer, elsewhere it holds at most
 * 32767 characters; a body read is looked at up to that room. A document that does not fit is not
 * written (the body is left empty).
 *
 * Results: 0, or -1 (nothing changed; an output text empty) with an error line that names the call
 * and the place, never the value. A NULL document or node is refused.
 */
#ifndef ZEVXML2_H
#define ZEVXML2_H

#ifdef __cplusplus
extern "C" {
#endif

/* The document and node pointer types of libxml2, declared as its tree.h declares them. */
typedef struct _xmlDoc xmlDoc;
typedef xmlDoc *xmlDocPtr;
typedef struct _xmlNode xmlNode;
typedef xmlNode *xmlNodePtr;

#define _VALSIZE 8192

/* Mode 1: a new document whose root element is named text (encoding not used). Mode 0: the document
 * parsed from the NUL-terminated text in encoding ("" to take the body's own declaration); no network
 * access, no external entity or DTD is loaded. Sets *doc and *root (NULL on failure). */
int  kolInitXml2(xmlDocPtr *doc, xmlNodePtr *root, int mode, const char *encoding, const char *text);
/* Sets the text (attrflag 0) or the attribute attrname of the element at path and ordinal under
 * root to value, creating the elements that are missing. */
int  kolSetXml2NodeValue(xmlNodePtr root, const char *path, const char *ordinal, const char *value, int attrflag,
                         const char *attrname);
/* Copies the text (attrflag 0: the element's text content) or the attribute attrname of the element
 * at path and ordinal into out (_VALSIZE bytes), terminated; out is left empty when there is none. */
int  kolGetXml2NodeValue(xmlNodePtr root, const char *path, const char *ordinal, char *out, int attrflag,
                         const char *attrname);
/* Writes doc into out as NUL-terminated text in encoding (UTF-8 when empty), with its declaration. */
int  kolGetXml2Msg(char *out, const char *encoding, xmlDocPtr doc);
/* Releases doc (NULL is ignored). */
void kolEndXml2(xmlDocPtr doc);

#ifdef __cplusplus
}
#endif

#endif /* ZEVXML2_H */
