/*
 * custfun.h - the sign-on key exchange of a duplex outbound link (libcustfun30).
 *
 * The exchange belongs to the host's side of the link; libcustfun30 built here is a stand-in that
 * speaks a simple exchange over the given connection in the link's frame type (zevsock.h): it writes
 * the body "0800KEYX" and takes one frame back within kKeyChangeSeconds; the exchange is done when
 * that answer begins with "081000" (the answer type and the result code 00). The host stand-in
 * answers it with the rule "rule type=0800 => copy type=0810 @4=00".
 *
 * _FunKeyChange(frame type, socket): 0 when done, -1 when a write, the read or the answer failed.
 */
#ifndef CUSTFUN_H
#define CUSTFUN_H

#ifdef __cplusplus
extern "C" {
#endif

#define kKeyChangeSeconds 30

int _FunKeyChange(char comheadtype, int sockfd);

#ifdef __cplusplus
}
#endif

#endif /* CUSTFUN_H */
