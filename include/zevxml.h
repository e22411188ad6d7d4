/*
 * zevxml.h - XML tag helpers (libzevxml), used by generated XML layouts.
 *
 * _XMLMSG points at the text the helpers work on (a message body); every layout plug-in built with
 * this header defines it too, and the first definition found in a process is the one all use.
 */
#ifndef ZEVXML_H
#define ZEVXML_H

#ifdef __cplusplus
extern "C" {
#endif

extern char *_XMLMSG;

void  InitXmlMsg(void);
long  SetXmlNodeValue2(char *tag, char *ordinal, char *value);
char *GetXmlNodeValue2(char *tag, char *ordinal);
void  EndXmlMsg(void);

#ifdef __cplusplus
}
#endif

#endif /* ZEVXML_H */
