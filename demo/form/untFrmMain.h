// Tagscope's main window, free of any toolkit: the connection panel and
// port-open guard, the tag list, the three reading modes and the parameter
// page. It decides everything and draws through a FormView; a face only
// forwards the user's clicks and the timers' ticks to the handlers below.
#pragma once

#include "FormView.h"
#include "LibraryWorker.h"
#include "TagList.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tagscope {

struct TagCall;

class TForm1 {
public:
  // Runs FormCreate on view, whose controls exist as FormLayout has them.
  explicit TForm1(FormView &view);
  TForm1(const TForm1 &) = delete;
  TForm1 &operator=(const TForm1 &) = delete;

  // Connection panel
  void FormCreate();
  void Button1Click();
  void Button2Click();
  void rbNetClick();

  // Tag list
  void HEX1Click(ControlId item); // any of HEX1, HEX2, DEC1, DEC2
  void lst6BColumnClick(int column);
  int lst6BCompare(const TagRow &row1, const TagRow &row2) const;
  void lst6BChange();
  void Button8Click();
  void AddTagRead(std::int32_t readerID, std::string_view raw);

  // Reading modes
  void btn6BClick();
  void Timer6BTimer();
  void btnActive0Click();
  void tmrActive0Timer();
  void btnActive1Click();
  void tmrActive1Timer();

  // Parameter page
  void Button3Click();
  void Button4Click();
  void Button5Click();
  void Button6Click();
  void Button7Click();

  // A face's click on a button, radio button or menu item by ID; false for
  // an ID that has no handler.
  bool Click(ControlId id);
  // A face's timer tick.
  void TimerTick(TimerId id);
  // Enter in a box: a box of the parameter page gives its "设置" a click.
  // False when the box has no button, so the face handles the key itself.
  bool EnterPressed(ControlId box);

  // The list as a virtual list view shows it: rows in the current order,
  // cells in the current format (bytes as the reader sent them, one
  // character each).
  std::size_t TagRowCount() const { return tags_.size(); }
  std::u16string TagCell(std::size_t row, int column) const;
  const TagList &tags() const { return tags_; }

  // Whether a timer is on and its interval (a timer on with an interval of
  // 0 or less never ticks).
  bool TimerEnabled(TimerId id) const;
  int TimerInterval(TimerId id) const;

  // What COMn of cbPort's selection opens on this system, for a tooltip.
  std::u16string PortHint() const;

  // Library calls issued by the window and answered so far.
  const LibraryWorker &worker() const { return worker_; }

private:
  struct Timer {
    bool enabled = false;
    int interval = 0;
  };
  // A reading mode's ticks: each waits for the call of the one before, as
  // ticks of a blocked window did, and one missed meanwhile comes at once.
  struct ModeTicks {
    bool inFlight = false;
    bool missed = false;
    std::uint64_t run = 0; // changes on every start and stop
  };

  bool CheckPortOpen();
  // The integer in a box, or nothing after a box that says why not.
  std::optional<std::int32_t> ReadNumber(ControlId box, std::u16string_view what);
  // ... that also lies in 0..highest.
  std::optional<std::int32_t> ReadNumber(ControlId box, std::int32_t highest,
                                         std::u16string_view what);
  // The boxes of the parameter page hold what the reader said, or "设置"
  // would write the page's start values: until then the user is asked.
  bool CheckParametersRead();
  void ReadParameterPage(bool failureBox);
  // The page's buttons wait while one of its calls is on its way.
  void ParameterCallIssued();
  void ParameterCallAnswered();
  // Whether row sits where the header's arrow says it should.
  bool InShownOrder(std::size_t row) const;
  void ClearSortIndicator();
  // Shows the range of a value the reader cannot take.
  bool CheckRange(std::int32_t value, std::int32_t highest, std::u16string_view what);
  void WriteParameter(std::function<std::int32_t()> call, std::u16string_view successText);
  void UpdateReadButtons();
  void ShowPortText(std::u16string_view text);

  Timer &TimerOf(TimerId id);
  const Timer &TimerOf(TimerId id) const;
  void SetTimer(TimerId id, bool enabled, int interval);

  bool BeginTick(ModeTicks &mode);
  // After a tick's answer: brings the missed tick, if any, and tells whether
  // the answer still counts (its mode and its port are still the same).
  bool EndTick(ModeTicks &mode, TimerId timer, std::uint64_t run, std::uint64_t epoch);
  void ToggleActiveMode(TimerId timer, ModeTicks &mode, ControlId button);
  void ActiveTick(std::int32_t mode, ModeTicks &ticks, TimerId timer,
                  void (TForm1::*list)(const TagCall &));
  void ListAsciiRecords(const TagCall &c);
  void ListProtocolUids(const TagCall &c);
  void ShowPollBusy(bool busy);
  // The passive poll under way no longer counts for the busy cursor.
  void DropPoll();

  FormView &view_;

public:
  // The window's state, as its definition declares it.
  std::int32_t pollReaderID = 0;
  std::int32_t startReaderID = 0;
  std::int32_t uidFormat = 1;
  bool isPortOpen = false;
  bool sortDescending = true;
  std::int32_t sortColumn = 0;

private:
  TagList tags_;
  Timer timer6B_, active0_, active1_, pollBusy_;
  std::u16string portText_;     // the last open or close, for lbTips
  std::uint64_t portEpoch_ = 0; // changes on every open and close
  ModeTicks passiveTicks_, asciiTicks_, protocolTicks_;
  std::uint64_t pollCount_ = 0; // passive polls issued
  std::uint64_t livePoll_ = 0;  // the poll the busy cursor waits for; 0: none
  bool parametersRead_ = false; // since the port was opened, or the user said so
  int parameterCalls_ = 0;      // of the parameter page, not yet answered
  bool sortShown_ = false;      // the header shows an arrow

  // Last: its thread is stopped before anything it answers into goes away.
  LibraryWorker worker_;
};

} // namespace tagscope
