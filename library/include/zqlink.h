/*
 * zqlink.h - links to 2.4 GHz active RFID tag readers, one handle each.
 *
 * Where zq83k.h keeps one process-wide connection, zqlink gives every serial
 * line or networked reader its own handle (zq_link): many links in one
 * process, each with its own time-outs, stream carry-over, frame trace and,
 * for TCP, its own reconnection. The frames on the wire are the same.
 *
 * Conventions
 * -----------
 * - Every function that can fail returns an int: ZQ_OK (0) or one of the
 *   negative ZQ_E* codes below; zq_strerror() gives each code in words and
 *   zq_last_error_message() the details of the last failure on the calling
 *   thread (device names, the operating system's words, a reader's STATUS).
 * - Outputs are written only on success, unless a function says otherwise.
 * - Output buffers come with their capacity; nothing is written beyond it.
 * - Reader addresses are 0..65535. Address 0 is answered by any reader.
 * - Calling convention: the platform's C convention (cdecl on 32-bit
 *   Windows, unlike zq83k.h's stdcall exports).
 *
 * Threads
 * -------
 * A link is used by one thread at a time (a different thread may take it
 * over between calls). Different links have nothing in common and may be
 * used at the same time on different threads. zq_strerror, zq_version and
 * zq_last_error_message may be called from any thread at any time.
 *
 * Places (the `where` text of zq_link_open)
 * -----------------------------------------
 *   com:N[?baud=R]            serial port COMN (N 1..255), named as zq83k.h says
 *                             (ZQ83K_COM<N>, else /dev/ttyS<N-1>; Windows
 *                             COMN or \\.\COMN)
 *   serial:PATH[?baud=R]      a serial device by path (/dev/ttyUSB0, COM4)
 *   tcp:HOST[:PORT][?connect_timeout=MS]
 *                             a networked reader (port 6000 when omitted);
 *                             HOST is an IPv4 address or a host name
 * baud defaults to 19200 (50 .. 4000000); connect_timeout is 1 .. 600000.
 * Schemes and option names are lower case; numbers are plain decimal digits
 * without leading zeros; a PATH ends at the first '?'. Unknown schemes,
 * unknown or repeated options, malformed numbers, IPv6 literals and texts
 * over ZQ_MAX_WHERE bytes give ZQ_EARG.
 *
 * Network links
 * -------------
 * A TCP link connects during zq_link_open (waiting at most connect_timeout,
 * default 3000 ms; a refused or unreachable reader fails the open with
 * ZQ_ENOTCONN, a host name that does not resolve with ZQ_ENODEV). The host
 * is looked up once, at open. When the
 * reader closes, resets or restarts later, the call that notices returns
 * ZQ_ECONNLOST at once, and the link reconnects by itself in the following
 * calls with a backoff (100 ms doubling up to 5 s); a call made while it is
 * not yet back returns ZQ_ENOTCONN at once, never waiting out a time-out.
 * The connection is probed: TCP keepalive after 5 s of silence, 3 probes
 * 2 s apart, and at most 11 s for sent data to be acknowledged. A reader that
 * lost power (no reset ever comes) is thus a lost connection within about
 * 11 s, also on a link that only reads a stream and never sends.
 *
 * Serial links
 * ------------
 * The line is opened exclusively, raw 8-N-1. When it hangs up (a USB adapter
 * is pulled, a pseudo-terminal's other side closes) calls return
 * ZQ_EHUNGUP at once; close the link and open it again when the device is
 * back.
 *
 * Frame trace
 * -----------
 * zq_link_set_trace() hands every frame sent, and every run of bytes
 * received, to a callback. Setting ZQ83K_TRACE=stderr (or a file path,
 * appended to) in the environment writes a hex dump of every link's
 * traffic, including the zq83k.h exports' own connection: "[02 00 0A ...]"
 * sent, "<02 00 0B ...>" received, each line stamped with the UTC time to
 * the millisecond and the link's name, e.g.
 * "07:12:33.456 COM1 (/dev/ttyS0) [02 00 06 00 01 10 03 04 03]". The
 * variable is read when a link (or the exports' port) is opened. With no
 * callback and no ZQ83K_TRACE, tracing costs one test of a flag per frame.
 */
#ifndef ZQLINK_H
#define ZQLINK_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(ZQLINK_BUILDING)
#define ZQLINK_API __declspec(dllexport)
#else
#define ZQLINK_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define ZQLINK_API __attribute__((visibility("default")))
#else
#define ZQLINK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Results -------------------------------------------------------------- */

#define ZQ_OK 0
#define ZQ_EARG (-1)          /* bad argument: null pointer, bad capacity, bad place, out of range */
#define ZQ_ENODEV (-2)        /* no such device (or host name not found) */
#define ZQ_EBUSY (-3)         /* port busy: another program or link holds it */
#define ZQ_EPERM (-4)         /* permission denied */
#define ZQ_ENOTCONN (-5)      /* not connected (a TCP link still reconnecting, or refused) */
#define ZQ_ECONNLOST (-6)     /* connection lost: the reader closed or reset it */
#define ZQ_EHUNGUP (-7)       /* the serial line hung up */
#define ZQ_ENOREPLY (-8)      /* no complete reply within the time-out */
#define ZQ_EREFUSED (-9)      /* the reader answered with a STATUS other than 0 */
#define ZQ_EMALFORMED (-10)   /* a reply arrived but failed its checks */
#define ZQ_ETOOSMALL (-11)    /* the caller's buffer is too small for what arrived */
#define ZQ_EIO (-12)          /* any other failure of the system (see zq_last_error_message) */

/* The code in words ("port busy", ...); never NULL, also for unknown codes. */
ZQLINK_API const char *zq_strerror(int code);

/* Details of the last failure on the calling thread, e.g.
 * "COM3 (/dev/ttyS2): device busy (another program is using it)"; "" when
 * there was none. Every zqlink call that can fail clears it first, so it
 * always speaks of the thread's most recent call. Valid until the thread's
 * next zqlink call. */
ZQLINK_API const char *zq_last_error_message(void);

/* The library's version, "1.2.2.71". */
ZQLINK_API const char *zq_version(void);

/* ---- Links -------------------------------------------------------------- */

typedef struct zq_link zq_link;

/* Longest `where` text accepted, in bytes, without the terminating zero. */
#define ZQ_MAX_WHERE 255

/* Opens the place named by where (see "Places") and writes the new link to
 * *out (NULL on failure). */
ZQLINK_API int zq_link_open(const char *where, zq_link **out);

/* Closes the line or connection and frees the link; NULL is ignored. */
ZQLINK_API void zq_link_close(zq_link *link);

/* The place the link opened, in words: "COM3 (/dev/ttyS2)",
 * "/dev/ttyUSB0", "tcp 192.168.1.50:6000". Valid while the link is open. */
ZQLINK_API const char *zq_link_name(const zq_link *link);

/* Time-outs, in milliseconds (1 .. 600000). */
typedef enum zq_timeout_kind {
  ZQ_TIMEOUT_COMMAND = 0, /* reply to a reader command; default 50 */
  ZQ_TIMEOUT_SEARCH = 1,  /* reply to a passive search; default 7500 */
  ZQ_TIMEOUT_STREAM = 2   /* wait for new bytes in zq_stream_read; default 50 */
} zq_timeout_kind;
ZQLINK_API int zq_link_set_timeout(zq_link *link, zq_timeout_kind kind, uint32_t ms);
ZQLINK_API int zq_link_get_timeout(const zq_link *link, zq_timeout_kind kind, uint32_t *ms);

/* ---- Frame trace ---------------------------------------------------------- */

typedef enum zq_trace_direction { ZQ_TRACE_SENT = 0, ZQ_TRACE_RECEIVED = 1 } zq_trace_direction;

/* Called on the thread that uses the link, during the call that moved the
 * bytes. time_us is the wall-clock time in microseconds since 1970-01-01
 * UTC. The callback must not call back into the same link. */
typedef void (*zq_trace_fn)(void *user, zq_trace_direction direction, const uint8_t *bytes,
                            size_t length, int64_t time_us);

/* Sets (or, with fn NULL, removes) the link's trace callback. The
 * environment's ZQ83K_TRACE dump, if on, is written as well. */
ZQLINK_API int zq_link_set_trace(zq_link *link, zq_trace_fn fn, void *user);

/* ---- Reader commands -------------------------------------------------------- */
/* Each sends one request to the reader at addr and waits for its reply (the
 * command time-out). ZQ_EREFUSED when the reader answered with a STATUS
 * other than 0 (the STATUS is in zq_last_error_message).
 * A reply counts only when it answers the request: the same command, and
 * the address asked for (any address when addr is 0). Bytes before a
 * reply's start are skipped, and so are replies to other requests (on a
 * shared line, a late one): ZQ_ENOREPLY when no answer follows within the
 * time-out, with the replies ignored in zq_last_error_message. */

/* Work modes (zq_reader_set_mode, byte 0 of the parameter block). */
#define ZQ_LINK_MODE_ASCII_ACTIVE 0
#define ZQ_LINK_MODE_PROTOCOL_ACTIVE 1
#define ZQ_LINK_MODE_PASSIVE 2

/* Largest DATA a reader's reply to a block command can carry. */
#define ZQ_MAX_BLOCK 1015

ZQLINK_API int zq_reader_get_id(zq_link *link, uint16_t addr, uint16_t *id);
ZQLINK_API int zq_reader_get_version(zq_link *link, uint16_t addr, uint16_t *version);
/* Block commands: copy the reply's DATA to buf (capacity bytes) and its
 * length to *length; ZQ_ETOOSMALL (nothing copied, *length set) when it does
 * not fit. */
ZQLINK_API int zq_reader_get_serial(zq_link *link, uint16_t addr, uint8_t *buf, size_t capacity,
                                    size_t *length);
ZQLINK_API int zq_reader_get_model(zq_link *link, uint16_t addr, uint8_t *buf, size_t capacity,
                                   size_t *length);
/* The parameter block: byte 0 work mode, byte 5 reading interval, byte 7
 * RF power. */
ZQLINK_API int zq_reader_get_params(zq_link *link, uint16_t addr, uint8_t *buf, size_t capacity,
                                    size_t *length);

ZQLINK_API int zq_reader_set_id(zq_link *link, uint16_t addr, uint16_t new_id);
/* mode: one of ZQ_LINK_MODE_*. */
ZQLINK_API int zq_reader_set_mode(zq_link *link, uint16_t addr, int mode);
/* interval: 0..255, in units of 100 ms. */
ZQLINK_API int zq_reader_set_interval(zq_link *link, uint16_t addr, int interval);
/* power: 0..63. */
ZQLINK_API int zq_reader_set_power(zq_link *link, uint16_t addr, int power);
/* baud: one of 4800, 9600, 14400, 19200, 28800, 38400, 57600, 115200. The
 * link's own line keeps its rate: reopen it at the new rate. */
ZQLINK_API int zq_reader_set_baud(zq_link *link, uint16_t addr, int32_t baud);
ZQLINK_API int zq_reader_buzzer(zq_link *link, uint16_t addr, uint8_t b1, uint8_t b2, uint8_t b3);
ZQLINK_API int zq_reader_led(zq_link *link, uint16_t addr, uint8_t b1, uint8_t b2, uint8_t b3,
                             uint8_t b4, uint8_t b5);

/* ---- Tag reading ------------------------------------------------------------ */

/* Most UIDs one search reply can hold. */
#define ZQ_MAX_SEARCH_UIDS 1021

/* Passive search of the reader at addr (search time-out), its reply matched
 * as the commands' are. Writes the UIDs,
 * 4 bytes each as the reader sent them, to uids (capacity UIDs, so
 * 4 x capacity bytes) and their number to *count. When the reply holds more
 * than capacity UIDs, the first capacity are written, *count gets the number
 * the reply held, and the result is ZQ_ETOOSMALL. */
ZQLINK_API int zq_search(zq_link *link, uint16_t addr, uint8_t *uids, size_t capacity,
                         size_t *count);

/* One tag read from an active stream. */
typedef struct zq_tag_read {
  uint16_t reader; /* address of the reader whose report carried it */
  uint8_t uid[4];  /* the UID as sent (framed); ASCII: decoded from text */
  char text[9];    /* 8 upper-case hex digits (framed); ASCII: the 8 hex digits as received */
} zq_tag_read;

/* Stream modes. */
#define ZQ_STREAM_ASCII 0
#define ZQ_STREAM_FRAMED 1

/* Collects the tag reports that readers in an active mode pushed since the
 * last call, waiting up to the stream time-out for new bytes. Writes up to
 * capacity reads to reads and their number to *count (0 when nothing
 * arrived: that is not an error). Reports that fail their checks are
 * skipped; a report cut off at the end is completed by the next call, and
 * reads beyond capacity are kept for the next call. Each read carries the
 * address of its own report's reader. */
ZQLINK_API int zq_stream_read(zq_link *link, int mode, zq_tag_read *reads, size_t capacity,
                              size_t *count);

/* The number of stream reports zq_stream_read skipped since the link was
 * opened: reports that failed their checks (check byte, length, ASCII check
 * value), framed reports refused by their STATUS or command, and ASCII
 * records whose UID is not 8 hex digits; plus the bytes a serial line
 * discarded unread because its receive queue had overrun (over 10,240
 * bytes waiting). A rising count tells a noisy line from a quiet one. */
ZQLINK_API int zq_stream_rejected(const zq_link *link, uint64_t *count);

/* ---- UID texts ---------------------------------------------------------------
 * One way to write a UID for every program of the kit: these functions need
 * no link and may run on any thread at any time. */

/* Bytes of the text a UID takes: 8 hex digits and the ending NUL. */
#define ZQ_UID_TEXT_SIZE 9

/* The 8 upper-case hex digits of a UID's 4 bytes, in the order the reader
 * sent them (as zq_tag_read.text holds them), ending in NUL: text must hold
 * ZQ_UID_TEXT_SIZE bytes. ZQ_EARG when a pointer is NULL. */
ZQLINK_API int zq_uid_text(const uint8_t uid[4], char *text);

/* The four ways Tagscope's tag list shows a UID. */
#define ZQ_UID_HEX 1          /* the pairs of hex digits last first: "0A1B2C3D" -> "3D2C1B0A" */
#define ZQ_UID_HEX_REVERSED 2 /* the text as read: "0A1B2C3D" */
#define ZQ_UID_DEC 3          /* ZQ_UID_HEX as one number, 10 digits: "1026300682" */
#define ZQ_UID_DEC_REVERSED 4 /* the text as read as one number, 10 digits: "0169552957" */

/* The longest text zq_uid_format writes for a text of n bytes, without the
 * NUL: n, or 10 (the decimal digits), whichever is more. */
#define ZQ_UID_FORMATTED_MAX(n) ((n) > 10 ? (n) : 10)

/* Writes the UID text raw (length bytes, any bytes: an ASCII record may hold
 * anything) in one of the ZQ_UID_* formats to out, followed by a NUL, and
 * the length without the NUL to *written. The hex formats take the first 8
 * characters (ZQ_UID_HEX reverses their pairs; a shorter text has fewer
 * pairs). A text that is not 1 to 8 hex digits has no number, and the
 * decimal formats give it back unchanged, so that every read gets a text.
 * capacity is the size of out in bytes; ZQ_UID_FORMATTED_MAX(length) + 1 is
 * always enough. ZQ_ETOOSMALL when the text and its NUL do not fit: nothing
 * is written to out and *written is set to the length needed. ZQ_EARG when
 * format is none of the four, or out, written or (length > 0) raw is NULL. */
ZQLINK_API int zq_uid_format(const char *raw, size_t length, int format, char *out,
                             size_t capacity, size_t *written);

/* Reads a UID typed as exactly 8 hex digits (either case, nothing else, as
 * given: no blanks) into its 4 bytes in that order. ZQ_EARG, with uid left
 * untouched, for any other text or a NULL pointer (text may be NULL when
 * length is 0). */
ZQLINK_API int zq_uid_parse(const char *text, size_t length, uint8_t uid[4]);

#ifdef __cplusplus
}
#endif

#endif /* ZQLINK_H */
