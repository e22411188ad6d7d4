/*
 * hsmcall.h - the security module (libhsmcall): our software stand-in for the hardware security
 * module, and the security functions the security plug-ins call on it.
 *
 * Keys. The local master key is 32 hex digits (a double-length triple-DES key) in the file that the
 * setting ZEV_HSM_MASTER_KEY_FILE names; the file must be a regular file of this user with mode 0600,
 * else it is refused and every operation fails. Working keys (double-length triple-DES) are kept in
 * $ZEV_DIR/etc/hsmkeys (0600), one line "<name> <key enciphered under the master key, 32 hex>
 * <check value, 6 hex>"; a key whose check value does not match after deciphering (another master
 * key, a damaged line) is refused. No key leaves the module in clear, and none is logged.
 * Key names: 1 to 40 of A-Z a-z 0-9 . _ -.
 *
 * Every operation answers 0 when done and -1 when refused (no master key, an unknown or damaged key,
 * a value out of form); HsmComparePin answers 1 for a PIN that differs. Each call is counted by its
 * operation, so a test can see how often the module was asked.
 */
#ifndef HSMCALL_H
#define HSMCALL_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum hsm_op {
    HSM_OP_KEY_GENERATE,
    HSM_OP_KEY_IMPORT,
    HSM_OP_KEY_CHECK,
    HSM_OP_PIN_ENCRYPT,
    HSM_OP_PIN_TRANSLATE,
    HSM_OP_PIN_COMPARE,
    HSM_OP_MAC,
    HSM_OP_COUNT
};

long HsmCalls(int op);     /* calls of op since the start or the last reset */
void HsmResetCalls(void);

/* A new random working key under name (replacing one of that name); its check value into kcv. */
int HsmGenerateKey(const char *name, char kcv[7]);
/* A working key entered in clear as 32 hex digits (key ceremony, test keys); its check value into kcv. */
int HsmImportKey(const char *name, const char *clear_hex, char kcv[7]);
/* The check value of a working key: the first three bytes of zeros enciphered under it, 6 hex. */
int HsmKeyCheckValue(const char *name, char kcv[7]);

/*
 * PIN blocks are ISO 9564 format 0 (PIN field XOR the 12 rightmost digits of the account number
 * without its check digit, fewer behind zeros), enciphered under a PIN key, as 16 hex digits. pan:
 * the account number, 12 to 19 digits.
 */
int HsmEncryptPin(const char *key, const char *pan, const char *pin, char block[17]);
/* Deciphers block under from, checks its format and enciphers it under to, all inside the module. */
int HsmTranslatePin(const char *from, const char *to, const char *pan, const char *block, char out[17]);
/* 0 when block under key holds pin, 1 when it holds another PIN, -1 when it cannot be read. */
int HsmComparePin(const char *key, const char *pan, const char *block, const char *pin);

/* ISO/IEC 9797-1 MAC algorithm 3 (retail MAC), padding method 1 (zeros), over len bytes: 16 hex. */
int HsmMac(const char *key, const unsigned char *data, size_t len, char mac[17]);

/*
 * The security functions of the security scripts, on the message in pgCommArea. Keys: the device's
 * MAC key "TAK.<sDevID>" and PIN key "TPK.<sDevID>", the host's PIN key "ZPK.HOST", the MAC key of
 * link 440 "ZAK.440". A device MAC covers the message body without its sMac element, a link-440 MAC
 * the message type followed by the body without its CS_msg_authncode and Mac_Out elements; the
 * elements are taken in the order of their names, so a body rebuilt in another order keeps its MAC.
 */
int _FunCheckMac_Bhd(void);   /* 0 when sMac is the MAC of the device's message */
int _FunProMac_Frt(void);     /* sMac := the MAC of the message to the device */
/* The PIN block of the device (under its TPK) translated to the host's key into the field named. */
int _FunConvertPINBlock(char *devid, char *acc, char *pinblock, char *field);
int MacDeal(char *msgtype);   /* Mac_Out := the MAC of the link-440 message */
int _crtMesHead(void);        /* the converted message's head is the layout's: nothing to add, 0 */

#ifdef __cplusplus
}
#endif

#endif /* HSMCALL_H */
