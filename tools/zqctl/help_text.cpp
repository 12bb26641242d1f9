/*
 * Holds the help pages as raw string literals and picks one by command name. The general page
 * lists every command and option, and each command has a page of its own; search and watch get a
 * shared section on UID formats appended. The pages are plain text that nothing checks against the
 * program, so defaults, ranges and exit numbers quoted here have to be changed by hand together
 * with the code that applies them. The text is printed exactly as it stands, line breaks and
 * column alignment included.
 */
#include "help_text.h"

namespace zqctl {

namespace {

// Everything between the parentheses is output, so a comment placed inside would be printed too,
// and a closing parenthesis directly followed by a double quote would end the literal early. The
// text starts right after the opening parenthesis to avoid a blank first line. Several numbers
// mirror code: 19200 and 6000 are the PortChoice defaults, 0..65535 and 0..10 are the limits in
// ReaderAddress and Retries, and the exit statuses are the values of Exit. By the --port rule, N =
// 3 on Linux means /dev/ttyS2 unless ZQ83K_COM3 is set.
const char *const kGeneral = R"(Usage: zqctl PORT COMMAND [ARGUMENTS] [OPTIONS]

Command-line client for 2.4 GHz active RFID tag readers.

Commands:
  info                     show a reader's ID, firmware, serial number, model
                           and parameters
  search                   ask a reader in passive mode for the tags it holds
  watch                    print the tags that readers in an active mode push
  set SETTING VALUE        change a reader's id, mode, power, interval or baud
  buzzer B1 B2 B3          sound the reader's buzzer
  led B1 B2 B3 B4 B5       drive the reader's LEDs
  help [COMMAND]           show this text, or a command's

Port (exactly one):
  --port N                 serial port COMN (Linux: the device named by
                           ZQ83K_COM<N> if set, else /dev/ttyS<N-1>)
  --device PATH            serial device by path, e.g. /dev/ttyUSB0
                           (Windows: a COM name such as COM5)
  --net IP                 a reader on the network at this IPv4 address
                           (search and watch only)
  --url PLACE              a zqlink place: com:N[?baud=R], serial:PATH[?baud=R]
                           or tcp:HOST[:PORT] (every command, also over TCP)
Port options:
  --baud RATE              serial line rate (default 19200)
  --tcp-port P             TCP port of networked readers (default 6000)

Other options:
  --reader ADDR            reader address 0..65535 (default 0; 1 for search)
  --retries N              send a reader command again up to N times when no
                           reply comes within 50 ms (default 1; 0..10)
  --format F               search, watch: UIDs as Tagscope's list shows them:
                           hex, hex-reversed, dec or dec-reversed (see
                           zqctl search --help)
  --json                   print one JSON object per line on stdout
  --trace                  hex dump of every frame on stderr: [..] sent,
                           <..> received, stamped with milliseconds
  --help, -h               show help; after a command, that command's help
  --version                show the version

Options may stand before or after the command. Numbers may be given in
hexadecimal with 0x. Errors go to stderr as "zqctl: what failed: why".

Exit status:
  0  success
  1  usage error: unknown command or option, missing or invalid value
  2  the port could not be opened or its line was lost (device unplugged),
     or no connection to a networked reader
  3  no reply from the reader in time (also: watch --count not reached
     within --duration)
  4  the reader refused the request
  5  the reader's reply was malformed
  6  any other failure (the request could not be sent, internal error)

Examples:
  zqctl --device /dev/ttyUSB0 info
  zqctl --port 3 --baud 9600 search --reader 2
  zqctl --net 192.168.1.50 search
  zqctl --device /dev/ttyUSB0 watch --mode 0 --duration 10
  zqctl --port 1 set power 20
)";

// The retry count is in addition to the first attempt: with the default of 1, a silent reader is
// asked twice, so about 100 ms pass before a query is given up. The 50 ms is the value
// CommandWindow falls back to. Unlike the buzzer and led pages, this one can list 4 and 5
// separately, as LinkFailure does for refused and malformed replies.
const char *const kInfo = R"(Usage: zqctl PORT info [--reader ADDR] [--retries N] [--json]

Shows the reader's ID, firmware version, serial number (hex), model, and its
parameter block: work mode, reading interval and RF power, and the raw bytes.
Serial ports only. --reader defaults to 0, which every reader answers.

A reader that refuses the ID query answers 0, the same as a reader whose ID
is 0. Each query waits 50 ms for its reply and is sent again up to N times
(--retries, default 1) when none comes.

Exit status: 0 ok, 1 usage, 2 port not opened, 3 no reply, 4 refused,
5 malformed reply, 6 other (see zqctl --help).

Example:
  zqctl --device /dev/ttyUSB0 info --json
)";

// Serial and network searches differ here because their diagnosis does. SearchOverNetwork sees one
// undifferentiated failure from the library, so once its probe has connected it can report only
// "refused or malformed", both as 4. The "about 1 s" is its connect budget, with 50 ms pauses
// between attempts, and 7.5 s matches the fallback in SearchWindow. The page ends with a newline,
// which the appended format section relies on for its spacing.
const char *const kSearch = R"(Usage: zqctl PORT search [--reader ADDR] [--format F] [--json]

Asks a reader in passive work mode for the tags in its range and prints their
UIDs (8 hex characters each). Waits up to 7.5 s for the answer.

On a serial port the reader is chosen by --reader (default 1). Over the
network (--net IP [--tcp-port P]) the reader is the one at that address; the
connection is made on the first attempt and the search repeated for up to
about 1 s until it is established.

Exit status: 0 ok, 1 usage, 2 port not opened or no connection, 3 no reply
within 7.5 s, 4 refused (over the network also: malformed reply), 5 malformed
reply, 6 the request could not be sent.

Examples:
  zqctl --port 1 search --reader 2
  zqctl --net 192.168.1.50 --tcp-port 6000 search --json
  zqctl --port 1 search --format dec
)";

// The --changes rule takes the larger of two spans: a reader reporting every 200 ms would give 3 x
// 200 = 600 ms, so the 1 s minimum applies, while one reporting every 500 ms gives 1.5 s. Status 2
// covers a line lost midway as well as a port that never opened, in line with LinkFailure, which
// maps both a hang-up and a lost connection to PortNotOpened. Status 3 here means too few reads,
// not an unanswered request.
const char *const kWatch =
    R"(Usage: zqctl PORT watch [--mode 0|1] [--count N] [--duration SECONDS]
                         [--changes] [--format F] [--json]

Prints the tags that readers in an active work mode push, one line per read,
until N reads have been printed, SECONDS have passed, or Ctrl-C. Then prints
"N reads, M distinct tags, K errors" on stderr.

  --mode 1        framed reports (protocol active mode; the default)
  --mode 0        ASCII records (ASCII active mode)
  --count N       stop after N reads (with --changes: N reads, printed or not)
  --duration S    stop after S seconds (fractions allowed)
  --changes       instead of every read, one line when a tag comes into a
                  reader's range and one when it leaves: when its reader has
                  not reported it for three of its reporting periods, 1 s at
                  least. With --json: "change" is "arrived" or "left", and
                  "unheard_ms" says for how long it was not heard:
                    reader 1: 1234ABCD arrived
                    reader 1: 1234ABCD left (not heard for 1.2 s)

Errors are stretches of bytes in which no report passed its checks; only the
framed stream can tell them apart from silence. Reads that arrive together
are attributed to the last reader that reported among them.

Over the network (--net IP) zqctl listens on its connection to that reader.

A serial line that is lost while watching (the adapter unplugged, or the
program at the other end of a pseudo-terminal ended) ends the watch with
exit status 2 after the summary.

Exit status: 0 ok (also after Ctrl-C), 1 usage, 2 port not opened, line
lost or no connection, 3 --count not reached within --duration.

Examples:
  zqctl --device /dev/ttyUSB0 watch --mode 1 --count 100 --json
  zqctl --port 1 watch --changes --duration 60
)";

// search and watch share it.
const char *const kUidFormats = R"(
UID formats (--format F), named after Tagscope's list (right click the list),
for UID bytes 12 34 AB CD as read:
  hex            "HEX正序"  the bytes last first            CDAB3412
  hex-reversed   "HEX倒序"  the bytes as read               1234ABCD
  dec            "DEC正序"  hex as one number, 10 digits    3450549266
  dec-reversed   "DEC倒序"  hex-reversed as one number      0305441741
Without --format, UIDs are printed as read (as hex-reversed). With --json the
UIDs as read stay in "uid" (watch) or "tags" (search), and "format" and
"formatted" are added beside them.
)";

// The id and baud exception follows the rule on CallCommand, that only requests which can be
// repeated without harm go through it: a reader that took the first request may no longer listen
// at the old ID or rate. The eight rates listed are what the reader can be told to use; they are
// narrower than the --baud option, which ChoosePort accepts from 1 to 4000000.
const char *const kSet =
    R"(Usage: zqctl PORT set SETTING VALUE [--reader ADDR] [--retries N] [--json]

Changes one reader setting. Serial ports only; --reader defaults to 0.

  id ID           the reader ID, 0..65535; checked afterwards by asking the
                  reader under its new ID
  mode M          work mode: 0 or ascii (ASCII active), 1 or protocol
                  (protocol active), 2 or passive
  power P         RF power level, 0..63
  interval I      active reading interval, 0..255 (the reader's unit)
  baud RATE       the reader's line rate: 4800, 9600, 14400, 19200, 28800,
                  38400, 57600 or 115200; always sent to reader 0. Use the
                  new rate with --baud afterwards.

A change that gets no reply within 50 ms is sent again up to N times
(--retries, default 1); id and baud are never repeated, since the reader may
already have taken the first request.

Exit status: 0 ok, 1 usage, 2 port not opened, 3 no reply, 4 refused
(or, for mode, power and interval, a malformed reply), 5 malformed reply.

Examples:
  zqctl --port 1 set mode passive
  zqctl --port 1 set id 7 && zqctl --port 1 info --reader 7
)";

// Refused and malformed replies share status 4 on this page and the led page, so a script cannot
// tell them apart by exit status for these two commands.
const char *const kBuzzer =
    R"(Usage: zqctl PORT buzzer B1 B2 B3 [--reader ADDR] [--retries N] [--json]

Sends three bytes (0..255) to the reader's buzzer unchanged; what they mean
is the reader's. Serial ports only; --reader defaults to 0.

Exit status: 0 accepted, 1 usage, 2 port not opened, 3 no reply, 4 refused
or malformed reply.
)";

// Kept parallel to the buzzer page; apart from the byte count and the device driven, a change to
// one normally belongs in both.
const char *const kLed =
    R"(Usage: zqctl PORT led B1 B2 B3 B4 B5 [--reader ADDR] [--retries N] [--json]

Sends five bytes (0..255) to the reader's LEDs unchanged; what they mean is
the reader's. Serial ports only; --reader defaults to 0.

Exit status: 0 accepted, 1 usage, 2 port not opened, 3 no reply, 4 refused
or malformed reply.
)";

} // namespace

// An empty name and a name without a page, "help" included, both end at the general text, so the
// function has no failure case. Names are compared exactly, and a new command needs its own line
// here, or its --help shows the general page.
std::string HelpText(const std::string &command) {
  if (command == "info") return kInfo;
  // The conversion to std::string is needed because two character pointers cannot be added.
  // kUidFormats opens with a newline, which leaves one blank line after the page. In its table,
  // bytes 12 34 AB CD reversed are CDAB3412, or 3450549266 in decimal; unreversed they give
  // 305441741, padded with a zero to 10 digits.
  if (command == "search") return std::string(kSearch) + kUidFormats;
  if (command == "watch") return std::string(kWatch) + kUidFormats;
  if (command == "set") return kSet;
  if (command == "buzzer") return kBuzzer;
  if (command == "led") return kLed;
  return kGeneral;
}

} // namespace zqctl
