/*
 * zq83k.h - reader-access library for 2.4 GHz active RFID tag readers.
 *
 * The library speaks the readers' framed link protocol over a serial port or
 * over TCP, configures readers, reads tag UIDs in three ways (passive search,
 * framed active stream, ASCII active stream) and offers single-block DES and
 * two-key triple DES.
 *
 * Conventions
 * -----------
 * - Every export takes 32-bit arguments and returns a 32-bit signed result.
 *   On 32-bit Windows the calling convention is stdcall with undecorated
 *   names; elsewhere it is the platform's C convention.
 * - A "byte value" argument uses only its low 8 bits; a reader address uses
 *   only its low 16 bits.
 * - Results: 1, or a count or value of 0 or more, is success; -1 is the
 *   general failure (nothing sent, no complete reply in time, malformed
 *   reply). ZQ_SearchTagByID and ZQ_SearchTagActive_ tell some failures
 *   apart, as documented below.
 * - Output buffers belong to the caller, who passes no sizes: each function
 *   states the most it writes, and the ZQ_*_BUFFER_SIZE constants below give
 *   the sizes to provide.
 * - Socket errors never leave a call other than as its failure result.
 *
 * Threads
 * -------
 * The connection state (open port, socket table, reception clock) and the
 * active stream's carry-over are process-wide and unguarded: make one call at
 * a time, from one thread at a time. The cipher functions (DES, DES3,
 * DES3_CBC) keep all their state in the call and may run on several threads
 * at once.
 *
 * Serial ports on Linux
 * ---------------------
 * Port number n >= 1 opens the device named by the environment variable
 * ZQ83K_COM<n> when it is set (it is read at every open), else /dev/ttyS<n-1>:
 * COM1 is /dev/ttyS0, COM3 is /dev/ttyS2, and ZQ83K_COM1=/dev/ttyUSB0 makes
 * COM1 a USB adapter. Negative numbers open nothing. The port is opened
 * exclusively (a second opener, in this or another process, fails) in raw
 * 8-N-1 at the caller's baud rate; rates outside the standard table (14400,
 * 28800, ...) are set through the kernel's arbitrary-rate interface. The
 * terminal's exclusive mark is removed again by ZQ_ComFree and by an open
 * that fails, and only in the process that opened the port: a child made by
 * fork() that calls ZQ_ComFree leaves its parent's port locked.
 *
 * Serial ports on Windows
 * -----------------------
 * Port n opens "COMn" (n <= 9) or "\\.\COMn" (n >= 10). A write that the
 * port's flow control (CTS, DSR) holds back gives up after three times its
 * time on the wire plus 0.5 s, and the call fails instead of hanging.
 *
 * Lost lines
 * ----------
 * A serial line that hangs up (a USB adapter pulled, the other side of a
 * pseudo-terminal closed) brings nothing any more: calls that wait for bytes
 * wait out their window without using the processor and fail as if the
 * reader were silent, and requests fail at once. Close the port and open it
 * again when the device is back.
 */
#ifndef ZQ83K_H
#define ZQ83K_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define ZQ_CALL __stdcall
#else
#define ZQ_CALL
#endif

#if defined(_WIN32)
#if defined(ZQ83K_BUILDING)
#define ZQ_API __declspec(dllexport)
#else
#define ZQ_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define ZQ_API __attribute__((visibility("default")))
#else
#define ZQ_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Sizes callers must provide --------------------------------------- */

/* Tag buffer of ZQ_SearchTag, ZQ_SearchTagByID and ZQ_SearchTagActive_. */
#define ZQ_TAG_BUFFER_SIZE 5001
/* Most UIDs one ZQ_SearchTagActive_ call delivers in mode 1 (5000 bytes). */
#define ZQ_MAX_ACTIVE_UIDS 1250
/* Most records one ZQ_SearchTagActive_ call delivers in mode 0 (5000 bytes,
 * so a zero byte always follows them in a zeroed 5001-byte buffer). */
#define ZQ_MAX_ACTIVE_RECORDS 625
/* Most bytes a search reply's DATA can hold (1021 UIDs and 3 spare bytes). */
#define ZQ_MAX_SEARCH_DATA 4087
/* Output buffer of ZQ_GetReaderSerial, ZQ_GetReaderModel, ZQ_QueryParam. */
#define ZQ_BLOCK_BUFFER_SIZE 1015

/* Result of DES(); it carries no information. */
#define ZQ_DES_RESULT 0

/* Reader work modes (ZQ_SetWorkMode, byte 0 of the parameter block). */
#define ZQ_MODE_ASCII_ACTIVE 0
#define ZQ_MODE_PROTOCOL_ACTIVE 1
#define ZQ_MODE_PASSIVE 2

/* ---- Library core ------------------------------------------------------ */

/* Returns 4. Touches no state. */
ZQ_API int32_t ZQ_CALL ZQ_GetDLLVersion(void);

/* Accepted for compatibility and ignored: frames are never enciphered. */
ZQ_API void ZQ_CALL ZQ_SetComEncryptMode(int32_t mode);

/* Opens a transport and makes it current; releases every transport held
 * before (serial port and socket table).
 * port 0: network transport (a new socket table, TCP port 6000; the baud
 *         rate is ignored). No connection is made here.
 * port n != 0: serial port COMn (see "Serial ports" above) at baud, 8-N-1.
 * Returns 1 when opened, 0 when the port could not be opened. */
ZQ_API int32_t ZQ_CALL ZQ_ComInitial(int32_t port, int32_t baud);

/* Closes whatever is open (closing every network connection). Returns 1. */
ZQ_API int32_t ZQ_CALL ZQ_ComFree(void);

/* Sets the TCP port for connections made from now on (readers addressed for
 * the first time). Returns 1, or 0 when the network transport is not open
 * (nothing is stored then). Connections keep the port they were made with. */
ZQ_API int32_t ZQ_CALL ZQ_SetSocketPort(int32_t port);

/* ---- Reader commands (serial line; reply awaited 50 ms) ---------------- */
/* Requests are written to the serial port opened by ZQ_ComInitial; with no
 * serial port open nothing can be sent. Every command returns -1 when nothing
 * could be sent, no complete reply arrived within 50 ms, or the reply was
 * malformed; output buffers are then left untouched. Any well-formed reply in
 * the window is taken as the answer. */

/* Sets the reader's line rate; always addressed to reader 0 (reader_addr is
 * not used). The rate goes on the wire as its index in 4800, 9600, 14400,
 * 19200, 28800, 38400, 57600, 115200; any other rate sends 19200's index.
 * Returns the reply's STATUS (0 accepted, 1..255 refused). The library's own
 * port keeps its rate. */
ZQ_API int32_t ZQ_CALL ZQ_ChangeBaud(int32_t reader_addr, int32_t baud);

/* Writes a new reader ID (low 16 bits). Returns 1 on any reply. */
ZQ_API int32_t ZQ_CALL ZQ_SetReaderID(int32_t reader_addr, int32_t new_id);

/* Returns the reader ID (0..65535), or 0 when the reader refused. An
 * accepting reply with fewer than 2 DATA bytes is malformed (-1). */
ZQ_API int32_t ZQ_CALL ZQ_GetReaderID(int32_t reader_addr);

/* Returns the firmware version word (0..65535), or 0 when refused; -1 as
 * ZQ_GetReaderID. */
ZQ_API int32_t ZQ_CALL ZQ_GetReaderVersion(int32_t reader_addr);

/* Block commands: return the reply's DATA length (0..1015) whatever its
 * STATUS; the DATA is copied to buf (ZQ_BLOCK_BUFFER_SIZE bytes) only when
 * the reader accepted (STATUS 0). */
ZQ_API int32_t ZQ_CALL ZQ_GetReaderSerial(int32_t reader_addr, unsigned char *buf);
ZQ_API int32_t ZQ_CALL ZQ_GetReaderModel(int32_t reader_addr, unsigned char *buf);
/* The parameter block: byte 0 work mode, byte 5 active reading interval,
 * byte 7 RF power; other bytes are the reader's own. */
ZQ_API int32_t ZQ_CALL ZQ_QueryParam(int32_t reader_addr, unsigned char *buf);

/* Acknowledged commands: return 1 when the reader accepted, -1 otherwise.
 * The byte values are passed to the reader unchanged. */
ZQ_API int32_t ZQ_CALL ZQ_Buzzer(int32_t reader_addr, int32_t b1, int32_t b2, int32_t b3);
ZQ_API int32_t ZQ_CALL ZQ_LED(int32_t reader_addr, int32_t b1, int32_t b2, int32_t b3,
                              int32_t b4, int32_t b5);
ZQ_API int32_t ZQ_CALL ZQ_SetWorkMode(int32_t reader_addr, int32_t mode);
ZQ_API int32_t ZQ_CALL ZQ_SetIntervalofReadTag(int32_t reader_addr, int32_t interval);
ZQ_API int32_t ZQ_CALL ZQ_SetReaderPower(int32_t reader_addr, int32_t power);

/* ---- Tag reading ------------------------------------------------------- */

/* Passive search of the reader at the IPv4 address text ip (network
 * transport). Waits up to 7.5 s. On success writes *count (UIDs) and copies
 * the reply's DATA (4 bytes per UID, at most ZQ_MAX_SEARCH_DATA bytes) to
 * buf, and returns 1. Returns -1 on any failure, leaving *count and buf as
 * they were. The first search to a new address starts its connection and
 * fails at once; a later one finds it established. */
ZQ_API int32_t ZQ_CALL ZQ_SearchTag(const char *ip, int32_t *count, unsigned char *buf);

/* Passive search of reader reader_addr on the serial line, as ZQ_SearchTag.
 * Returns 1 on success; -2 nothing could be sent; -1 no complete reply within
 * 7.5 s; -3 malformed reply; -4 the reader refused. */
ZQ_API int32_t ZQ_CALL ZQ_SearchTagByID(int32_t reader_addr, int32_t *count,
                                        unsigned char *buf);

/* Collects the tag reports that readers in an active work mode pushed since
 * the last call (waiting up to 50 ms for new bytes), from the open transport:
 * the serial port, or the connection of the last ZQ_SearchTag.
 * mode 1: framed reports (command 0xCF, STATUS 0); buf receives their UIDs
 *         back to back, 4 bytes each, so *count x 4 bytes in all: a report
 *         with n DATA bytes adds n / 4 UIDs, and a remainder of 1 to 3 bytes
 *         (not a whole UID) is dropped.
 * mode 0: ASCII records (at least 18 bytes); buf receives 8 hex characters
 *         per tag, with no terminator (zero the buffer first to read it as
 *         text).
 * *count is set to 0 first, then to the tags delivered. *reader_addr gets the
 * address of the last report that passed its check: in mode 1 also one then
 * refused for its STATUS or command; it is left alone when none did. A report
 * cut off at the end of the bytes is completed by the next call: up to 4096
 * bytes of it are carried over, as much as the longest frame the library
 * accepts (of a longer unfinished tail, which can never become a report, the
 * newest 4096 bytes are kept). One call writes at most 5000 bytes:
 * ZQ_MAX_ACTIVE_UIDS or ZQ_MAX_ACTIVE_RECORDS; the reports that would go
 * beyond are left, whole, for the next call.
 * Returns 1 when a report was accepted; mode 1: -3 bytes arrived but no
 * report was accepted, -1 no bytes at all; mode 0: -1 no record accepted;
 * any other mode: -1, and nothing is read. */
ZQ_API int32_t ZQ_CALL ZQ_SearchTagActive_(int32_t *reader_addr, int32_t mode,
                                           int32_t *count, unsigned char *buf);

/* ---- Cipher (one 8-byte block; mode 0 enciphers, other low bytes decipher) */
/* Key, block and initial vector are the caller's on every call; nothing is
 * stored between calls, and the key's parity bits (the least significant bit
 * of each key byte) are ignored. Bit 1 of the standard's numbering is the
 * most significant bit of byte 0. out may be the same memory as in. */

/* DES (FIPS 46-3) under an 8-byte key. Returns ZQ_DES_RESULT. */
ZQ_API int32_t ZQ_CALL DES(int32_t mode, const unsigned char *key, const unsigned char *in,
                           unsigned char *out);

/* Two-key triple DES (EDE, K1 = key[0..7], K2 = key[8..15], K3 = K1); with
 * K1 = K2 it is DES under K1. Returns 1. */
ZQ_API int32_t ZQ_CALL DES3(int32_t mode, const unsigned char *key, const unsigned char *in,
                            unsigned char *out);

/* One block of two-key triple DES in CBC mode with initial vector iv, which
 * is only read (out may also be iv). For a longer message call once per
 * block and pass as the next iv the ciphertext block the call produced
 * (enciphering) or consumed (deciphering); padding is the caller's.
 * Returns 0. */
ZQ_API int32_t ZQ_CALL DES3_CBC(int32_t mode, const unsigned char *key, const unsigned char *in,
                                unsigned char *out, const unsigned char *iv);

#ifdef __cplusplus
}
#endif

#endif /* ZQ83K_H */
