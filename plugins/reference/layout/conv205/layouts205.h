/* The layout functions of libconv205 (layouts205.c), one per layout script. */
#ifndef LAYOUTS205_H
#define LAYOUTS205_H

/* Each function takes no arguments, so the message and its fields reach it by a way other than its
   parameters. Names ending in 01 pack a reply and those ending in 02 unpack a request; 4000302 is
   the only unpack layout without a pack partner. */
long _FunFMT4000101(void);
long _FunFMT4000102(void);
long _FunFMT4000201(void);
long _FunFMT4000202(void);
long _FunFMT4000302(void);
long _FunFMT4000401(void);
long _FunFMT4000402(void);
long _FunFMT4010101(void);
long _FunFMT4010102(void);
long _FunFMT4010201(void);
long _FunFMT4010202(void);
long _FunFMT4020101(void);
long _FunFMT4020102(void);
long _FunFMT4020301(void);
long _FunFMT4020302(void);
long _FunFMT4021401(void);
long _FunFMT4021402(void);
long _FunFMT4090101(void);
long _FunFMT4090102(void);
long _FunFMT4090201(void);
long _FunFMT4090202(void);
long _FunFMT4090501(void);
long _FunFMT4090502(void);
long _FunFMT409301(void);
long _FunFMT409302(void);
long _FunFMT409401(void);
long _FunFMT409402(void);
long _FunFMT800101(void);
long _FunFMT800102(void);
long _FunFMT860501(void);
long _FunFMT860502(void);

#endif /* LAYOUTS205_H */
