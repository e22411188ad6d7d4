/*
 * zevxml.h - XML tag helpers (libzevxml), used by generated XML layouts.
 *
 * Flat tagged text: a run of elements "<tag>value</tag>" inside one root element, handled by plain
 * text search (no attributes, no nesting beyond the root, no entity escaping). Values are stored and
 * returned as they stand. Tags are 1 to 249 characters; other tags are refused.
 *
 * _XMLMSG points at the text the functions ending in 2, InitXmlMsg and EndXmlMsg work on (a message
 * body); every layout plug-in built with this header defines it too, and the first definition found
 * in a process is the one all use. Layouts point it at the body of pgCommArea (unpack, after writing
 * a NUL at iBodylen) or of pgNewCommArea (pack).
 *
 * Room: a text inside pgCommArea or pgNewCommArea may reach byte 32767 of that buffer (so a body
 * holds at most 31663 characters); any other text at most 32767 characters. Reads never look past
 * that room; a set or an envelope that would not fit it changes nothing.
 *
 * Results: 0, or -1.
 */
#ifndef ZEVXML_H
#define ZEVXML_H

#ifdef __cplusplus
extern "C" {
#endif

extern char *_XMLMSG;

/* Copies the value of the first element tag in text into out (terminated). -1, with out empty, when
 * the opening tag or the closing tag behind it is missing, or the value is longer than 32767. The
 * third argument is not used. */
int   GetXmlNodeValue(char *text, char *tag, char *ordinal, char *out);
/* Replaces the first element tag (the new one goes to the end of the text) or appends it. -1, with
 * the text unchanged, when the opening tag has no closing tag or the text would outgrow its room. */
int   SetXmlNodeValue(char *text, char *tag, char *ordinal, char *value);

/* Empties the text at _XMLMSG. */
void  InitXmlMsg(void);
/* SetXmlNodeValue on _XMLMSG; always 0. */
long  SetXmlNodeValue2(char *tag, char *ordinal, char *value);
/* The value of tag in _XMLMSG, in a static 1024-byte buffer that the next call overwrites; empty
 * when the element is missing or its value has 1024 characters or more. */
char *GetXmlNodeValue2(char *tag, char *ordinal);
/* Wraps the text at _XMLMSG in the envelope
 * <?xml version="1.0" encoding = "GB2312"?><root> ... </root>, in place, when it fits its room. */
void  EndXmlMsg(void);

/* Converts the text in (up to its NUL) from code set from to code set to with iconv into out, which
 * has room for 60000 bytes and is not terminated (the caller zeroes it). 0, or -1 after a line on
 * standard output. */
int   MyConvert(char *from, char *to, char *in, char *out);

#ifdef __cplusplus
}
#endif

#endif /* ZEVXML_H */
