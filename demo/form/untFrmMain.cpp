/*
 * Drives the main window: clicks, Enter keys and timer ticks become reader calls on a worker, and
 * the answers update the tag list and the view. Input is read from the controls before a call is
 * issued, and its answer comes back through the view's Post. Since the port or the reading mode
 * may have changed by then, an answer carries the port epoch, and for reading modes also the run
 * number, it was issued under, and is dropped if they are out of date. Bookkeeping such as
 * in-flight flags and call counts is settled before that test.
 */
#include "untFrmMain.h"

#include "FormLayout.h"
#include "ReaderCalls.h"
#include "UidText.h"
#include "WideText.h"

#include <zq83k.h>

#include <array>
#include <cstdlib>
#include <string>
#include <utility>

namespace tagscope {

namespace {

using enum ControlId;

// More than a label: UpdateReadButtons recognises a running mode by finding this caption on its
// button.
constexpr std::u16string_view kStop = u"停止";

// The order is that of the items in cbBaud, because Button1Click uses the selected index to look
// up the rate here.
constexpr std::array<std::int32_t, 5> kBaudRates{9600, 19200, 38400, 57600, 115200};
constexpr int kComPorts = 255;
constexpr int kPowerLevels = 64;

// A passive poll shows that the window waits for it once it has taken
// longer than a reader that answers ever takes.
constexpr int kBusyAfterMs = 150;

// A timer missing from the table gets 0, which SetTimer treats as on without ticking.
int IntervalOf(TimerId id) {
  for (const TimerEntry &t : Timers())
    if (t.id == id) return t.intervalMs;
  return 0;
}

} // namespace

// The timers start switched off and hold only their intervals.
TForm1::TForm1(FormView &view)
    : view_(view), timer6B_{false, IntervalOf(TimerId::Timer6B)},
      active0_{false, IntervalOf(TimerId::tmrActive0)},
      active1_{false, IntervalOf(TimerId::tmrActive1)}, pollBusy_{false, kBusyAfterMs},
      worker_([&view](std::function<void()> answer) { view.Post(std::move(answer)); }) {
  FormCreate();
}

// ---- Connection panel ------------------------------------------------------

void TForm1::FormCreate() {
  std::vector<std::u16string> items;
  for (int n = 1; n <= kComPorts; ++n)
    items.push_back(u"COM" + Decimal(n));
  // Index 0 is COM1, which is why the port number elsewhere is the selected index plus 1.
  view_.SetItems(cbPort, items);
  view_.SetSelectedIndex(cbPort, 0);
  items.clear();
  for (const std::int32_t baud : kBaudRates)
    items.push_back(Decimal(baud));
  view_.SetItems(cbBaud, items);
  view_.SetSelectedIndex(cbBaud, 1);
  view_.SetItems(cbWorkMode, {u"ASCII主动工作模式", u"VRIM协议主动工作模式", u"被动工作模式"});
  view_.SetSelectedIndex(cbWorkMode, 2);
  items.clear();
  for (int p = 0; p < kPowerLevels; ++p)
    items.push_back(Decimal(p));
  view_.SetItems(cbPower, items);
  view_.SetSelectedIndex(cbPower, kPowerLevels - 1);
  // Starts true so that a first click on the column sortColumn already names flips to ascending,
  // the direction a first click on another column gives too.
  sortDescending = true;
  isPortOpen = false;
  uidFormat = 1;
}

// Serves both radio buttons, so it reads both states instead of assuming which was clicked. The
// reader ID box is disabled for a network connection, yet passive polling still parses its text in
// that case.
void TForm1::rbNetClick() {
  const bool net = view_.Checked(rbNet);
  const bool serial = view_.Checked(rbSerial);
  view_.SetEnabled(SpinEdit1, net);
  view_.SetEnabled(Edit1, net);
  view_.SetEnabled(cbPort, serial);
  view_.SetEnabled(cbBaud, serial);
  view_.SetEnabled(edt6BBegin, serial);
}

void TForm1::Button1Click() {
  // A refused TCP port leaves whatever is open as it is.
  const bool net = view_.Checked(rbNet);
  std::int32_t tcpPort = 0;
  if (net) {
    const std::optional<std::int32_t> number = ReadNumber(SpinEdit1, 65535, u"网络端口");
    if (!number) return;
    tcpPort = *number;
  }
  // From here until the answer arrives the port counts as closed, so actions that need it are
  // refused. Raising the epoch makes the answers of earlier calls stale, and clearing
  // parametersRead_ stops values read over the old connection from vouching for the new one.
  isPortOpen = false;
  const std::uint64_t epoch = ++portEpoch_;
  DropPoll();
  parametersRead_ = false;
  // An index outside the table yields a rate of 0 rather than a read past its end.
  const std::int32_t baudIndex = view_.SelectedIndex(cbBaud);
  const std::int32_t baud =
      baudIndex >= 0 && baudIndex < static_cast<std::int32_t>(kBaudRates.size())
          ? kBaudRates[static_cast<std::size_t>(baudIndex)]
          : 0;
  const std::int32_t port = view_.SelectedIndex(cbPort) + 1;
  worker_.Run<OpenCall>([net, tcpPort, port, baud] { return OpenPort(net, tcpPort, port, baud); },
                        [this, epoch, net](OpenCall &r) {
                          // Another open or a close was requested meanwhile, so this result no
                          // longer describes the current port.
                          if (epoch != portEpoch_) return;
                          isPortOpen = r.result >= 1;
                          // A network open ends here without reading the parameter page.
                          // parametersRead_ stays false, and the first write will ask for
                          // confirmation unless the page is read by hand.
                          if (net) {
                            ShowPortText(isPortOpen ? u"网口端口成功" : u"网口端口失败");
                            return;
                          }
                          ShowPortText(isPortOpen ? u"串口打开成功" : OpenFailure(r.trouble));
                          // The page then holds the reader's values, not its start values.
                          if (isPortOpen) ReadParameterPage(false);
                        });
}

// Takes effect in the window at once; a call still under way ends in the
// library first, and its answer no longer counts.
void TForm1::Button2Click() {
  ++portEpoch_;
  DropPoll();
  parametersRead_ = false;
  worker_.Run([] { ZQ_ComFree(); });
  ShowPortText(u"串口已经关闭");
  isPortOpen = false;
}

// Kept apart from the label because poll failures overwrite lbTips; stopping the poll or a good
// answer puts this text back.
void TForm1::ShowPortText(std::u16string_view text) {
  portText_ = text;
  view_.SetText(lbTips, text);
}

bool TForm1::CheckPortOpen() {
  if (!isPortOpen) view_.ShowNotice(NoticeIcon::Warning, u"端口未打开，请先打开端口！");
  return isPortOpen;
}

// A text that is not a number would be taken as 0 and written or polled as
// such, and the call reported as a success.
std::optional<std::int32_t> TForm1::ReadNumber(ControlId box, std::u16string_view what) {
  const std::optional<std::int32_t> number = ParseInt32(view_.Text(box));
  if (!number) view_.ShowNotice(NoticeIcon::Warning, NumberRefusal(what));
  return number;
}

// Either step shows its own notice on refusal, so callers need only return when there is no value.
std::optional<std::int32_t> TForm1::ReadNumber(ControlId box, std::int32_t highest,
                                               std::u16string_view what) {
  const std::optional<std::int32_t> number = ReadNumber(box, what);
  if (!number || !CheckRange(*number, highest, what)) return std::nullopt;
  return number;
}

// On Linux COMn is whatever device the library will open for it; asked for
// afresh each time because the override is read at every open.
std::u16string TForm1::PortHint() const {
  // Index 0 gives "COM1 → /dev/ttyS0", unless ZQ83K_COM1 is set and not empty, in which case its
  // value and the variable's name are shown.
  const std::u16string n = Decimal(view_.SelectedIndex(cbPort) + 1);
  const std::string variable = "ZQ83K_COM" + Narrow(n);
  const char *device = std::getenv(variable.c_str()); // NOLINT(concurrency-mt-unsafe)
  if (device != nullptr && *device != '\0')
    return u"COM" + n + u" → " + FromUtf8(device) + u" (" + Widen(variable) + u")";
  return u"COM" + n + u" → /dev/ttyS" + Decimal(view_.SelectedIndex(cbPort));
}

// ---- Tag list --------------------------------------------------------------

void TForm1::AddTagRead(std::int32_t readerID, std::string_view raw) {
  // The list is updated first, since the view is then told a row number or size that must already
  // be valid.
  const auto [row, added] = tags_.AddTagRead(readerID, raw, uidFormat);
  if (added)
    view_.TagRowCountChanged(tags_.size());
  else
    view_.TagRowsChanged(row, row);
  // Reads never move rows, so a new row or count can break the order the
  // header claims.
  if (sortShown_ && !InShownOrder(row)) ClearSortIndicator();
  lst6BChange();
}

// Looking at the two neighbours is enough when one row has changed. With counts 9, 5, 5 shown
// descending, a read that raises the last to 6 puts it after a smaller 5, and the result is false.
// Equal neighbours are in order.
bool TForm1::InShownOrder(std::size_t row) const {
  if (row > 0 && lst6BCompare(tags_.row(row - 1), tags_.row(row)) > 0) return false;
  return row + 1 >= tags_.size() || lst6BCompare(tags_.row(row), tags_.row(row + 1)) <= 0;
}

void TForm1::ClearSortIndicator() {
  sortShown_ = false;
  view_.SetSortIndicator(-1, false);
}

std::u16string TForm1::TagCell(std::size_t row, int column) const {
  if (row >= tags_.size()) return {};
  const TagRow &r = tags_.row(row);
  switch (column) {
  case kColumnUid: return Widen(r.caption);
  case kColumnCount: return Decimal(r.count);
  case kColumnReader: return Decimal(r.readerId);
  default: return {};
  }
}

// One handler for the four format items; the item's tag in the control table is the format number
// passed to FormatUID.
void TForm1::HEX1Click(ControlId item) {
  const ControlEntry *entry = FindControl(item);
  if (entry == nullptr || entry->kind != ControlKind::MenuItem) return;
  view_.SetChecked(item, true);
  uidFormat = entry->tag;
  // Leaves before size() - 1 below, which would wrap round on an empty list.
  if (tags_.size() == 0) return;
  tags_.Reformat(uidFormat);
  view_.TagRowsChanged(0, tags_.size() - 1);
  // Captions affect the order of the UID column alone; sorting by count or reader survives a
  // change of format.
  if (!sortShown_ || sortColumn != kColumnUid) return;
  // Starting at 1 covers row 0 as well, as the neighbour of row 1.
  for (std::size_t row = 1; row < tags_.size(); ++row) {
    if (!InShownOrder(row)) {
      ClearSortIndicator();
      return;
    }
  }
}

void TForm1::lst6BColumnClick(int column) {
  // sortColumn outlives the indicator: after reads have broken the order and cleared it, a click
  // on the same column still reverses the direction.
  if (column == sortColumn) {
    sortDescending = !sortDescending;
  } else {
    sortColumn = column;
    sortDescending = false;
  }
  // Column and direction must be set before this, because lst6BCompare reads both.
  const std::vector<std::size_t> newRowOf =
      tags_.Sort([this](const TagRow &a, const TagRow &b) { return lst6BCompare(a, b) < 0; });
  view_.TagRowsMoved(newRowOf);
  sortShown_ = true;
  view_.SetSortIndicator(sortColumn, sortDescending);
}

int TForm1::lst6BCompare(const TagRow &row1, const TagRow &row2) const {
  const int result = CompareTagRows(row1, row2, sortColumn);
  // Reversing the sign leaves 0 as it is, so the stable sort keeps tied rows in their previous
  // order when descending too.
  return sortDescending ? -result : result;
}

void TForm1::lst6BChange() {
  view_.SetText(lbNumbers, Decimal(static_cast<std::int64_t>(tags_.size())));
}

// The sort indicator is left alone. An empty list breaks no order, and rows added later are
// checked against it one by one.
void TForm1::Button8Click() {
  tags_.Clear();
  view_.TagRowCountChanged(0);
  view_.SetText(lbNumbers, u"0");
}

// ---- Timers ----------------------------------------------------------------

TForm1::Timer &TForm1::TimerOf(TimerId id) {
  // The cast is sound because this overload is called on a non-const form, whose timers are not
  // const either.
  return const_cast<Timer &>(std::as_const(*this).TimerOf(id));
}

const TForm1::Timer &TForm1::TimerOf(TimerId id) const {
  switch (id) {
  case TimerId::Timer6B: return timer6B_;
  case TimerId::tmrActive0: return active0_;
  case TimerId::tmrActive1: return active1_;
  case TimerId::PollBusy: break;
  }
  return pollBusy_;
}

bool TForm1::TimerEnabled(TimerId id) const { return TimerOf(id).enabled; }
int TForm1::TimerInterval(TimerId id) const { return TimerOf(id).interval; }

// A timer with an interval of 0 or less is on but never ticks.
void TForm1::SetTimer(TimerId id, bool enabled, int interval) {
  Timer &t = TimerOf(id);
  // Stored even when nothing is started, so a mode with an interval of 0 still counts as running
  // and can be switched off.
  t.enabled = enabled;
  t.interval = interval;
  if (enabled && interval > 0)
    view_.StartTimer(id, interval);
  else
    view_.StopTimer(id);
}

void TForm1::TimerTick(TimerId id) {
  switch (id) {
  case TimerId::Timer6B: Timer6BTimer(); return;
  case TimerId::tmrActive0: tmrActive0Timer(); return;
  case TimerId::tmrActive1: tmrActive1Timer(); return;
  case TimerId::PollBusy:
    // A one-shot: it switches itself off before showing the sign. livePoll_ is 0 when no poll is
    // awaited any more.
    SetTimer(TimerId::PollBusy, false, kBusyAfterMs);
    if (livePoll_ != 0) ShowPollBusy(true);
    return;
  }
}

bool TForm1::Click(ControlId id) {
  switch (id) {
  case Button1: Button1Click(); return true;
  case Button2: Button2Click(); return true;
  case rbNet:
  case rbSerial: rbNetClick(); return true;
  case HEX1:
  case HEX2:
  case DEC1:
  case DEC2: HEX1Click(id); return true;
  case Button8: Button8Click(); return true;
  case btn6B: btn6BClick(); return true;
  case btnActive0: btnActive0Click(); return true;
  case btnActive1: btnActive1Click(); return true;
  case Button3: Button3Click(); return true;
  case Button4: Button4Click(); return true;
  case Button5: Button5Click(); return true;
  case Button6: Button6Click(); return true;
  case Button7: Button7Click(); return true;
  default: return false;
  }
}

bool TForm1::EnterPressed(ControlId box) {
  ControlId button = None;
  switch (box) {
  case edtReaderID: button = Button4; break;
  case cbWorkMode: button = Button5; break;
  case cbPower: button = Button6; break;
  case edtInterval: button = Button7; break;
  default: return false;
  }
  // Not while the button waits for the page's call before.
  if (parameterCalls_ == 0) Click(button);
  return true;
}

// ---- Reading modes ---------------------------------------------------------

bool TForm1::BeginTick(ModeTicks &mode) {
  if (mode.inFlight) {
    mode.missed = true;
    return false;
  }
  mode.inFlight = true;
  mode.missed = false;
  return true;
}

// Must run for stale answers too: without it inFlight would stay set and the mode would never call
// again. A missed tick is made up even if the run has changed, so a mode restarted during an old
// call begins as soon as that call ends.
bool TForm1::EndTick(ModeTicks &mode, TimerId timer, std::uint64_t run, std::uint64_t epoch) {
  mode.inFlight = false;
  if (mode.missed && TimerOf(timer).enabled) view_.Post([this, timer] { TimerTick(timer); });
  return run == mode.run && epoch == portEpoch_;
}

void TForm1::ShowPollBusy(bool busy) { view_.SetBusy(busy); }

// With livePoll_ at 0, the answer of the abandoned poll no longer matches and leaves the busy sign
// alone.
void TForm1::DropPoll() {
  livePoll_ = 0;
  SetTimer(TimerId::PollBusy, false, kBusyAfterMs);
  ShowPollBusy(false);
}

void TForm1::btn6BClick() {
  if (!CheckPortOpen()) return;
  if (timer6B_.enabled) {
    SetTimer(TimerId::Timer6B, false, timer6B_.interval);
    // A poll's failure no longer holds once polling stopped.
    view_.SetText(lbTips, portText_);
  } else {
    const std::optional<std::int32_t> id = ReadNumber(edt6BBegin, 65535, u"读写器ID");
    // Returns before anything has changed, so a refused entry leaves polling off and the run
    // number as it was.
    if (!id) return;
    const std::optional<std::int32_t> interval = ReadNumber(edt6BInterval, u"间隔");
    if (!interval) return;
    // Fixed for the whole run: tags are listed under this ID, while the ID polled follows the box
    // at each tick.
    startReaderID = *id;
    SetTimer(TimerId::Timer6B, true, *interval);
  }
  // Raised on start and on stop, so an answer from before either is not listed.
  ++passiveTicks_.run;
  DropPoll();
  // Has to precede UpdateReadButtons, which works from the captions.
  view_.SetText(btn6B, timer6B_.enabled ? kStop : kSearchCaption);
  UpdateReadButtons();
}

void TForm1::Timer6BTimer() {
  // The box is read at every tick. A message box per tick would bury the
  // window, so a wrong text skips the poll and says why in the status line.
  const std::optional<std::int32_t> id = ParseInt32(view_.Text(edt6BBegin));
  const std::u16string refusal =
      id ? RangeRefusal(*id, 65535, u"读写器ID") : NumberRefusal(u"读写器ID");
  if (!refusal.empty()) {
    view_.SetText(lbTips, refusal);
    return;
  }
  // Comes after the text check on purpose: once the mode is marked in flight, only an answer
  // clears it, so a refused tick must not get this far.
  if (!BeginTick(passiveTicks_)) return;
  pollReaderID = *id;
  // Everything the call needs is copied into locals, so the worker's function touches neither the
  // view nor the form.
  const bool net = view_.Checked(rbNet);
  const std::string ip = TrimText(Narrow(view_.Text(Edit1)));
  const std::int32_t readerID = pollReaderID;
  const std::int32_t listedAs = startReaderID;
  const std::uint64_t run = passiveTicks_.run;
  const std::uint64_t epoch = portEpoch_;
  const std::uint64_t poll = ++pollCount_;
  livePoll_ = poll;
  SetTimer(TimerId::PollBusy, true, kBusyAfterMs);
  worker_.Run<TagCall>([net, ip, readerID] { return SearchPassive(net, ip, readerID); },
                       [this, net, listedAs, run, epoch, poll](TagCall &c) {
                         // A poll dropped by a stop or a port change has already had its busy sign
                         // removed.
                         if (livePoll_ == poll) DropPoll();
                         if (!EndTick(passiveTicks_, TimerId::Timer6B, run, epoch)) return;
                         // Once the port is closed the status line says so.
                         if (c.result <= 0 && isPortOpen) {
                           view_.SetText(lbTips, PollFailure(net, c.result));
                           return;
                         }
                         // Reached on success, which clears an earlier failure message, and on a
                         // failure after the port was closed.
                         view_.SetText(lbTips, portText_);
                         if (c.result <= 0) return;
                         for (const std::string &uid : UidTexts(c))
                           AddTagRead(listedAs, uid);
                       });
}

void TForm1::ToggleActiveMode(TimerId timer, ModeTicks &mode, ControlId button) {
  if (!CheckPortOpen()) return;
  // A reference, so after SetTimer it shows the new state, and the caption below is chosen from
  // that.
  const Timer &t = TimerOf(timer);
  SetTimer(timer, !t.enabled, t.interval);
  ++mode.run;
  view_.SetText(button, t.enabled ? kStop : kSearchCaption);
  UpdateReadButtons();
}

void TForm1::btnActive0Click() { ToggleActiveMode(TimerId::tmrActive0, asciiTicks_, btnActive0); }
void TForm1::btnActive1Click() {
  ToggleActiveMode(TimerId::tmrActive1, protocolTicks_, btnActive1);
}

// Shared by both active modes, which differ in the mode number and in the member function that
// lists the answer. ticks is captured by reference and used when the answer arrives, so it must be
// a member of the form, not a local. Unlike the passive poll, a failed call shows no message.
void TForm1::ActiveTick(std::int32_t mode, ModeTicks &ticks, TimerId timer,
                        void (TForm1::*list)(const TagCall &)) {
  if (!BeginTick(ticks)) return;
  const std::uint64_t run = ticks.run;
  const std::uint64_t epoch = portEpoch_;
  worker_.Run<TagCall>([mode] { return SearchActive(mode); },
                       [this, &ticks, timer, list, run, epoch](TagCall &c) {
                         if (!EndTick(ticks, timer, run, epoch)) return;
                         if (c.result > 0) (this->*list)(c);
                       });
}

void TForm1::tmrActive0Timer() {
  ActiveTick(0, asciiTicks_, TimerId::tmrActive0, &TForm1::ListAsciiRecords);
}

void TForm1::tmrActive1Timer() {
  ActiveTick(1, protocolTicks_, TimerId::tmrActive1, &TForm1::ListProtocolUids);
}

// Rows go under the reader ID that came with the answer, not under one typed into the window.
void TForm1::ListAsciiRecords(const TagCall &c) {
  for (const std::string &piece : AsciiPieces(c))
    AddTagRead(c.readerID, piece);
}

void TForm1::ListProtocolUids(const TagCall &c) {
  for (const std::string &uid : UidTexts(c))
    AddTagRead(c.readerID, uid);
}

// Keeps the modes exclusive: all three buttons are enabled, then a running mode disables the other
// two. Its own button stays enabled, as it is the way to stop it.
void TForm1::UpdateReadButtons() {
  view_.SetEnabled(btnActive0, true);
  view_.SetEnabled(btnActive1, true);
  view_.SetEnabled(btn6B, true);
  if (view_.Text(btn6B) == kStop) {
    view_.SetEnabled(btnActive0, false);
    view_.SetEnabled(btnActive1, false);
  }
  if (view_.Text(btnActive0) == kStop) {
    view_.SetEnabled(btn6B, false);
    view_.SetEnabled(btnActive1, false);
  }
  if (view_.Text(btnActive1) == kStop) {
    view_.SetEnabled(btnActive0, false);
    view_.SetEnabled(btn6B, false);
  }
}

// ---- Parameter page --------------------------------------------------------

void TForm1::Button3Click() {
  if (!CheckPortOpen()) return;
  ReadParameterPage(true);
}

// After an open the read is the window's own idea: a failure shows on the
// page's status line rather than in a box the user did not ask for.
void TForm1::ReadParameterPage(bool failureBox) {
  ParameterCallIssued();
  // Both reads in one go, as the library saw them from a blocked window.
  worker_.Run<ParamCall>([] { return ReadParameters(); },
                         [this, failureBox, epoch = portEpoch_](ParamCall &p) {
                           // Ahead of the epoch test, because a stale answer must also lower the
                           // count or the page's buttons would stay disabled.
                           ParameterCallAnswered();
                           if (epoch != portEpoch_) return;
                           if (p.id <= 0) {
                             if (failureBox)
                               view_.ShowNotice(NoticeIcon::Error, u"获取参数失败！");
                             else
                               view_.SetText(lbTipset, u"获取参数失败");
                             return;
                           }
                           view_.SetValue(edtReaderID, p.id);
                           // The ID was read but the block was not: the ID stays on show, while
                           // the other boxes and parametersRead_ keep their state.
                           if (p.query <= 0) return;
                           view_.SetSelectedIndex(cbWorkMode, p.block[0]);
                           view_.SetValue(edtInterval, p.block[5]);
                           view_.SetSelectedIndex(cbPower, p.block[7]);
                           parametersRead_ = true;
                           view_.SetText(lbTipset, u"获取参数成功");
                         });
}

// A reader whose ID is 0 cannot be read, and setting its ID is how it is
// mended: the user may go on, once.
bool TForm1::CheckParametersRead() {
  if (!parametersRead_)
    parametersRead_ = view_.Ask(u"还没有从读写器读出参数，页面上的值未必是读写器的。仍要设置吗？");
  return parametersRead_;
}

void TForm1::ParameterCallIssued() {
  // Only the step from 0 to 1 disables the buttons, and only the step back to 0 enables them. With
  // two calls out, the first answer leaves the count at 1 and the page busy.
  if (parameterCalls_++ > 0) return;
  for (const ControlId button : {Button3, Button4, Button5, Button6, Button7})
    view_.SetEnabled(button, false);
  view_.SetPageBusy(TabSheet2, true);
}

void TForm1::ParameterCallAnswered() {
  if (--parameterCalls_ > 0) return;
  for (const ControlId button : {Button3, Button4, Button5, Button6, Button7})
    view_.SetEnabled(button, true);
  view_.SetPageBusy(TabSheet2, false);
}

void TForm1::WriteParameter(std::function<std::int32_t()> call, std::u16string_view successText) {
  ParameterCallIssued();
  // The text is copied into a string of its own, since a view might outlast its characters before
  // the answer arrives.
  worker_.Run<std::int32_t>(std::move(call), [this, text = std::u16string(successText),
                                              epoch = portEpoch_](std::int32_t &r) {
    ParameterCallAnswered();
    if (epoch != portEpoch_) return;
    // Here 0 counts as success, whereas the reads above take 0 as failure.
    if (r < 0) {
      view_.ShowNotice(NoticeIcon::Error, u"设置参数失败！");
      return;
    }
    view_.SetText(lbTipset, text);
  });
}

// The reader keeps only the low bits of a value, so one it cannot hold
// would be written as another and reported as set.
bool TForm1::CheckRange(std::int32_t value, std::int32_t highest, std::u16string_view what) {
  const std::u16string refusal = RangeRefusal(value, highest, what);
  if (!refusal.empty()) view_.ShowNotice(NoticeIcon::Warning, refusal);
  return refusal.empty();
}

void TForm1::Button4Click() {
  if (!CheckPortOpen()) return;
  const std::optional<std::int32_t> id = ReadNumber(edtReaderID, 65535, u"读写器ID");
  if (!id || !CheckParametersRead()) return;
  WriteParameter([id = *id] { return ZQ_SetReaderID(0, id); }, u"设置ID成功");
}

void TForm1::Button5Click() {
  if (!CheckPortOpen() || !CheckParametersRead()) return;
  // The list position itself is the mode number, and ReadParameterPage selects by the same number,
  // so the item order in FormCreate must not change.
  const std::int32_t mode = view_.SelectedIndex(cbWorkMode);
  WriteParameter([mode] { return ZQ_SetWorkMode(0, mode); }, u"设置工作模式成功");
}

void TForm1::Button6Click() {
  if (!CheckPortOpen()) return;
  const std::int32_t power = view_.SelectedIndex(cbPower);
  // 63 is the last index of the list FormCreate fills from kPowerLevels; the two have to change
  // together.
  if (!CheckRange(power, 63, u"功率") || !CheckParametersRead()) return;
  WriteParameter([power] { return ZQ_SetReaderPower(0, power); }, u"设置功率成功");
}

void TForm1::Button7Click() {
  if (!CheckPortOpen()) return;
  const std::optional<std::int32_t> interval = ReadNumber(edtInterval, 255, u"主动寻卡间隔");
  if (!interval || !CheckParametersRead()) return;
  WriteParameter([interval = *interval] { return ZQ_SetIntervalofReadTag(0, interval); },
                 u"设置间隔成功");
}

} // namespace tagscope
