// A session with the Windows Tagscope as a user has it, against the readers
// that tests/windows/run simulates: each step clicks what a user clicks and
// waits for what the window then shows.
#include "tagscope_checks.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using tagscope::ControlId;
using enum tagscope::ControlId;

// The usual limit for a step to show its result. WaitFor ends as soon as the condition holds, so a
// long limit costs time just when something fails.
constexpr DWORD kWaitMs = 10000;
constexpr int kTagsPage = 0;
constexpr int kParameterPage = 1;

const std::wstring kSearch = L"寻卡";
const std::wstring kStop = L"停止";

// The readers' tags (tests/windows/run gives them to readersim) and their
// captions under the four formats of the list's pop-up menu.
struct TagTexts {
  const wchar_t *raw;
  // Entry n holds the text under format n + 1. For 11223344 these are the bytes reversed,
  // 44332211; the bytes as they are, 11223344; the reversed value in decimal, 1144201745; and the
  // plain value in decimal with zeros in front to make ten digits, 0287454020.
  const wchar_t *caption[4];
};
// No caption may occur twice in this table, neither in two tags nor in two formats of one tag:
// CheckFormats finds a row's tag by its caption and would otherwise expect too many rows.
constexpr TagTexts kTags[] = {
    {L"11223344", {L"44332211", L"11223344", L"1144201745", L"0287454020"}},
    {L"A1B2C3D4", {L"D4C3B2A1", L"A1B2C3D4", L"3569595041", L"2712847316"}},
    {L"00000001", {L"01000000", L"00000001", L"0016777216", L"0000000001"}},
    {L"DEADBEEF", {L"EFBEADDE", L"DEADBEEF", L"4022250974", L"3735928559"}},
    {L"10020310", {L"10030210", L"10020310", L"0268632592", L"0268567312"}},
};
constexpr int kTagCount = static_cast<int>(std::size(kTags));

std::string N(const std::wstring &text) { return ui::Narrow(text); }

// Takes the format as 1 to 4, hence the 1 taken off for the array.
std::vector<std::wstring> Captions(int format) {
  std::vector<std::wstring> out;
  for (const TagTexts &t : kTags)
    out.emplace_back(t.caption[format - 1]);
  return out;
}

// The number of rows is read once at the start, so rows that arrive during the loop are left for
// the next call.
std::vector<std::wstring> Column(const ui::Ui &ui, int column) {
  std::vector<std::wstring> out;
  const int rows = ui.Rows();
  for (int row = 0; row < rows; ++row)
    out.push_back(ui.Cell(row, column));
  return out;
}

// Works on a copy, so two columns can be compared as sets of rows without regard to their order.
std::vector<std::wstring> Sorted(std::vector<std::wstring> v) {
  std::sort(v.begin(), v.end());
  return v;
}

std::string Join(const std::vector<std::wstring> &v) {
  std::string out;
  for (const std::wstring &s : v) {
    if (!out.empty()) out += ' ';
    out += N(s);
  }
  return out;
}

// True as soon as the control shows exactly this text, false once the time is up.
bool WaitText(const ui::Ui &ui, ControlId id, const std::wstring &want) {
  return ui::Ui::WaitFor([&] { return ui.Text(id) == want; }, kWaitMs);
}

bool CheckText(const ui::Ui &ui, Report &report, ControlId id, const std::wstring &want,
               const std::string &what) {
  return report.Check(WaitText(ui, id, want), what, "shows \"" + N(ui.Text(id)) + "\"");
}

// "获取参数", waited for until its answer is on the page. The click is sent,
// not posted, so that this read is under way (the page's buttons waiting for
// it) before anything is looked at: the status line may still say
// "获取参数成功" from a read before, and a check that took that old text went
// on while this read was in flight (the page then ignored the next Enter).
bool ReadParameterPage(const ui::Ui &ui, Report &report) {
  ui.ClickAndWait(Button3, kWaitMs);
  // The status line is looked at once the button is enabled again, when this read is over.
  const bool answered = ui::Ui::WaitFor([&] { return ui.Enabled(Button3); }, kWaitMs) &&
                        WaitText(ui, lbTipset, L"获取参数成功");
  return report.Check(answered, "获取参数 says it read the parameters",
                      "shows \"" + N(ui.Text(lbTipset)) + "\"");
}

// Waits for the window's message box, checks it and presses its OK.
bool ExpectNotice(const ui::Ui &ui, Report &report, const std::string &what,
                  const std::wstring &text, LPCWSTR icon) {
  // The condition stores the handle it finds here, for the checks after the wait. Without a box
  // there is nothing to read or press, so the function gives up.
  HWND box = nullptr;
  if (!report.Check(ui::Ui::WaitFor([&] { return (box = ui.NoticeBox()) != nullptr; }, kWaitMs),
                    what + ": a message box opens"))
    return false;
  report.Check(ui.Text(box) == L"提示", what + ": the box is captioned 提示", N(ui.Text(box)));
  report.Check(ui.NoticeText(box) == text, what + ": the box says \"" + N(text) + "\"",
               "it says \"" + N(ui.NoticeText(box)) + "\"");
  // The box may still be drawing itself.
  report.Check(ui::Ui::WaitFor([&] { return ui.NoticeShowsIcon(box, icon); }, 3000),
               what + (icon == IDI_WARNING ? ": a warning icon" : ": an error icon"));
  ui.PressOk(box);
  // Waits until the box is really gone; the next search for a message box could otherwise find
  // this one again.
  return report.Check(ui::Ui::WaitFor([&] { return !IsWindow(box); }, kWaitMs),
                      what + ": OK closes the box");
}

// Waits for the window's question, checks it and answers with button.
bool AnswerQuestion(const ui::Ui &ui, Report &report, const std::string &what,
                    const std::wstring &text, int button) {
  // Works like ExpectNotice, but the caller chooses the answer, IDYES or IDNO, which is also the
  // ID of the button to press.
  HWND box = nullptr;
  if (!report.Check(ui::Ui::WaitFor([&] { return (box = ui.NoticeBox()) != nullptr; }, kWaitMs),
                    what + ": a question opens"))
    return false;
  report.Check(ui.Text(box) == L"提示", what + ": the box is captioned 提示", N(ui.Text(box)));
  report.Check(ui.NoticeText(box) == text, what + ": the box asks \"" + N(text) + "\"",
               "it says \"" + N(ui.NoticeText(box)) + "\"");
  // Both buttons are looked up by their standard IDs, so the check does not depend on the language
  // of their captions.
  report.Check(GetDlgItem(box, IDYES) != nullptr && GetDlgItem(box, IDNO) != nullptr,
               what + ": the box offers Yes and No");
  ui.PressButton(box, button);
  return report.Check(ui::Ui::WaitFor([&] { return !IsWindow(box); }, kWaitMs),
                      what + ": the answer closes the box");
}

// Closes the port, then opens COMn: the status line shows each step.
bool OpenPort(const ui::Ui &ui, Report &report, int com, const std::wstring &outcome) {
  const std::string what = "COM" + std::to_string(com) + ": 开端口 ";
  // Closing is clicked even when no port is open; the status line is expected to say 串口已经关闭 in
  // that case too.
  ui.Click(Button2);
  // This text has to appear before the port is opened. Two opens can end with the same words, and
  // without this step the outcome of the last one could be taken for the new one.
  if (!CheckText(ui, report, lbTips, L"串口已经关闭", "关端口 shows 串口已经关闭")) return false;
  // The list starts with COM1 as entry 0, so COM12 is entry 11.
  ui.Choose(cbPort, com - 1);
  ui.Choose(cbBaud, 4); // 115200
  ui.Click(Button1);
  return CheckText(ui, report, lbTips, outcome, what + "shows \"" + N(outcome) + "\"");
}

// With no port open every reader action answers with the guard's warning
// and starts nothing.
void CheckGuard(const ui::Ui &ui, Report &report, const std::string &when) {
  const struct {
    ControlId button;
    const char *name;
    int page;
  } guarded[] = {{btn6B, "btn6B", kTagsPage},           {btnActive0, "btnActive0", kTagsPage},
                 {btnActive1, "btnActive1", kTagsPage}, {Button3, "Button3", kParameterPage},
                 {Button4, "Button4", kParameterPage},  {Button5, "Button5", kParameterPage},
                 {Button6, "Button6", kParameterPage},  {Button7, "Button7", kParameterPage}};
  for (const auto &g : guarded) {
    // A button can be clicked by a user just on the page that shows it, so its page comes up
    // first.
    ui.ShowTab(g.page);
    // The caption is kept because a mode that starts turns its button to 停止; the same caption
    // after the warning shows that nothing began.
    const std::wstring before = ui.Text(g.button);
    ui.Click(g.button);
    ExpectNotice(ui, report, when + ", " + g.name, L"端口未打开，请先打开端口！", IDI_WARNING);
    report.Check(ui.Text(g.button) == before, when + ", " + g.name + " starts nothing");
  }
  ui.ShowTab(kTagsPage);
}

// Starts a reading mode, waits for the readers' tags in the list and stops it.
void RunMode(const ui::Ui &ui, Report &report, const std::string &mode, ControlId button,
             int readerId) {
  // The three modes exclude each other: while one runs, the other two buttons must be disabled.
  const ControlId buttons[] = {btn6B, btnActive0, btnActive1};
  ui.ShowTab(kTagsPage);
  // Button8 empties the list, so rows and counts from an earlier mode cannot satisfy the checks
  // below.
  ui.Click(Button8);
  ui.Click(button);
  CheckText(ui, report, button, kStop, mode + ": its button turns to 停止");
  for (const ControlId other : buttons) {
    if (other != button)
      report.Check(!ui.Enabled(other), mode + ": the other modes' buttons are disabled");
  }
  // Every tag listed once, then read again and counted on its own row.
  const bool listed = ui::Ui::WaitFor(
      [&] {
        // Waits for exactly as many rows as there are tags. A count that still says 1 belongs to a
        // tag read once, so the wait goes on until each row has been read again.
        if (ui.Rows() != kTagCount) return false;
        for (const std::wstring &count : Column(ui, 1))
          if (count == L"1") return false;
        return true;
      },
      kWaitMs);
  report.Check(listed,
               mode + ": the " + std::to_string(kTagCount) + " tags are listed and read again",
               std::to_string(ui.Rows()) + " rows, counts " + Join(Column(ui, 1)));
  // Both sides are sorted, since the order in which the tags arrive is not fixed. Format 1 must be
  // in force here, which is why CheckFormats ends by choosing it again.
  report.Check(Sorted(Column(ui, 0)) == Sorted(Captions(1)),
               mode + ": the UIDs show last byte first (HEX正序)", Join(Column(ui, 0)));
  // One entry for each row, so a single row with another reader's ID fails the comparison.
  const std::vector<std::wstring> readers(kTagCount, std::to_wstring(readerId));
  report.Check(Column(ui, 2) == readers,
               mode + ": every row names reader " + std::to_string(readerId), Join(Column(ui, 2)));
  report.Check(ui.Text(lbNumbers) == std::to_wstring(ui.Rows()),
               mode + ": the count shows the rows", N(ui.Text(lbNumbers)));
  // The same button stops the mode. The checks that come after a run compare counts and row order,
  // which must no longer change by then.
  ui.Click(button);
  CheckText(ui, report, button, kSearch, mode + ": its button turns back to 寻卡");
  for (const ControlId other : buttons)
    report.Check(ui::Ui::WaitFor([&] { return ui.Enabled(other); }, kWaitMs),
                 mode + ": once stopped every mode's button is enabled");
}

void CheckFormats(const ui::Ui &ui, Report &report) {
  // Valid as a reference because RunMode has stopped the reading: another read would raise the
  // counts and look like a fault of the format change.
  const std::vector<std::wstring> counts = Column(ui, 1);
  // The menu's entries in their order; entry n chooses format n + 1.
  const struct {
    const char *name;
    int format;
  } items[] = {{"HEX倒序", 2}, {"DEC正序", 3}, {"DEC倒序", 4}, {"HEX正序", 1}};
  for (const auto &i : items) {
    // Rows keep their place: the captions are compared row by row.
    std::vector<std::wstring> want;
    // Builds the expected column before the click. Each row's present caption is looked up under
    // all four formats to find its tag, and that tag's text in the new format takes the same
    // place: a row with 44332211 must read 11223344 after HEX倒序, then 1144201745 after DEC正序.
    for (const std::wstring &caption : Column(ui, 0)) {
      for (const TagTexts &t : kTags) {
        for (const wchar_t *c : t.caption)
          if (caption == c) want.emplace_back(t.caption[i.format - 1]);
      }
    }
    // Menu entries count from 0 and formats from 1, so HEX倒序, format 2, is entry 1.
    report.Check(ui.ChooseFromListMenu(i.format - 1),
                 std::string("the list's menu offers ") + i.name);
    report.Check(ui::Ui::WaitFor([&] { return Column(ui, 0) == want; }, kWaitMs),
                 std::string("format ") + i.name + " rewrites every caption in place",
                 Join(Column(ui, 0)));
    report.Check(Column(ui, 1) == counts, std::string("format ") + i.name + " keeps the counts");
  }
}

// Expects format 1, as CheckFormats leaves it, and a UID header not clicked before, since each
// click turns the direction round.
void CheckSorting(const ui::Ui &ui, Report &report) {
  // The captions are hex texts of equal length in capitals, so sorting them as text gives the same
  // order as sorting them as numbers.
  std::vector<std::wstring> ascending = Sorted(Captions(1));
  std::vector<std::wstring> descending(ascending.rbegin(), ascending.rend());
  const struct {
    const char *what;
    const std::vector<std::wstring> &order;
  } clicks[] = {{"the first click on UID sorts ascending", ascending},
                {"the second click on UID sorts descending", descending},
                {"the third click on UID sorts ascending again", ascending}};
  for (const auto &c : clicks) {
    ui.ClickHeader(0);
    report.Check(ui::Ui::WaitFor([&] { return Column(ui, 0) == c.order; }, kWaitMs), c.what,
                 Join(Column(ui, 0)));
  }
}

// Counts sort as numbers.
void CheckCountSorting(const ui::Ui &ui, Report &report) {
  ui.ClickHeader(1);
  const bool numeric = ui::Ui::WaitFor(
      [&] {
        const std::vector<std::wstring> counts = Column(ui, 1);
        // As numbers 9 comes before 10, while as text "10" would come before "9". Equal counts may
        // stand in any order.
        return std::is_sorted(counts.begin(), counts.end(), [](const auto &a, const auto &b) {
          return std::stol(a) < std::stol(b);
        });
      },
      kWaitMs);
  report.Check(numeric, "a click on 次数 sorts the counts as numbers", Join(Column(ui, 1)));
}

void TakeScreenshot(const ui::Ui &ui, const TagscopeSetup &setup, Report &report) {
  // Without a request file nobody is there to take the picture, so the wait below is skipped.
  if (setup.shotRequest.empty()) return;
  RECT frame{};
  GetWindowRect(ui.form(), &frame);
  // One line with the frame's size and place on the screen, as in "916x533+502+233" for a window
  // 916 wide and 533 high whose corner is at 502,233.
  const std::string where = std::to_string(frame.right - frame.left) + "x" +
                            std::to_string(frame.bottom - frame.top) + "+" +
                            std::to_string(frame.left) + "+" + std::to_string(frame.top) + "\n";
  // Written whole under another name, then renamed: the script never sees
  // half of it.
  const std::wstring partial = setup.shotRequest + L".part";
  if (FILE *f = _wfopen(partial.c_str(), L"wb")) {
    std::fputs(where.c_str(), f);
    std::fclose(f);
    MoveFileExW(partial.c_str(), setup.shotRequest.c_str(), MOVEFILE_REPLACE_EXISTING);
  }
  // The request file is the signal to the script, and the appearance of the done file is its
  // answer. A done file that already existed would end the wait at once.
  report.Check(
      ui::Ui::WaitFor(
          [&] { return GetFileAttributesW(setup.shotDone.c_str()) != INVALID_FILE_ATTRIBUTES; },
          60000),
      "the screenshot is taken");
}

void CheckParameterPage(const ui::Ui &ui, const TagscopeSetup &setup, Report &report) {
  ui.ShowTab(kParameterPage);
  ReadParameterPage(ui, report);
  CheckText(ui, report, edtReaderID, std::to_wstring(setup.readerId),
            "获取参数 reads the reader ID");
  // Entry 2 of the work mode list is 被动工作模式, the mode of the passive reader this page is read
  // from.
  report.Check(
      ui::Ui::WaitFor([&] { return ui.Text(edtInterval) == std::to_wstring(setup.interval); },
                      kWaitMs) &&
          ui.Selected(cbWorkMode) == 2 && ui.Selected(cbPower) == setup.power,
      "获取参数 reads work mode, interval and power",
      N(ui.Text(cbWorkMode)) + ", " + N(ui.Text(edtInterval)) + ", " + N(ui.Text(cbPower)));

  // Each value written on its own, then all read back.
  const int newId = setup.readerId + 100;
  // Each success text differs from the others, so the text of one write cannot be taken for that
  // of the next.
  const struct {
    ControlId box;
    int choice; // entry of a drop-down list; -1 for a spin box
    std::wstring text;
    ControlId button;
    const wchar_t *success;
  } writes[] = {
      {edtReaderID, -1, std::to_wstring(newId), Button4, L"设置ID成功"},
      {cbWorkMode, 2, L"", Button5, L"设置工作模式成功"},
      {cbPower, 40, L"", Button6, L"设置功率成功"},
      {edtInterval, -1, L"10", Button7, L"设置间隔成功"},
  };
  for (const auto &w : writes) {
    // Entry 0 is a valid choice of a list, so the mark for a box to type in is -1.
    if (w.choice >= 0)
      ui.Choose(w.box, w.choice);
    else
      ui.SetText(w.box, w.text);
    ui.Click(w.button);
    CheckText(ui, report, lbTipset, w.success, "设置 shows \"" + N(w.success) + "\"");
  }
  // Puts other values on the page first. The ones just written would still stand there otherwise,
  // and the check below would pass without a read.
  ui.SetText(edtReaderID, L"0");
  ui.SetText(edtInterval, L"0");
  ui.Choose(cbWorkMode, 0);
  ui.Choose(cbPower, 0);
  ui.Click(Button3);
  // The new ID cannot be 0, because the driver demands a reader ID above 0, so this wait ends when
  // the answer has replaced the 0 typed above.
  CheckText(ui, report, edtReaderID, std::to_wstring(newId), "the new reader ID reads back");
  report.Check(ui::Ui::WaitFor([&] { return ui.Text(edtInterval) == L"10"; }, kWaitMs) &&
                   ui.Selected(cbWorkMode) == 2 && ui.Selected(cbPower) == 40,
               "work mode 2, interval 10 and power 40 read back",
               N(ui.Text(cbWorkMode)) + ", " + N(ui.Text(edtInterval)) + ", " +
                   N(ui.Text(cbPower)));

  // Values the reader cannot hold are refused before anything is sent.
  const struct {
    ControlId box;
    const wchar_t *value;
    ControlId button;
    const wchar_t *refusal;
  } refusals[] = {
      {edtReaderID, L"70000", Button4, L"读写器ID超出范围，只能是0～65535！"},
      {edtInterval, L"300", Button7, L"主动寻卡间隔超出范围，只能是0～255！"},
      {edtInterval, L"-1", Button7, L"主动寻卡间隔超出范围，只能是0～255！"},
      // Not taken as 0: that would write reader ID 0 and report success.
      {edtReaderID, L"12x", Button4, L"读写器ID必须是整数！"},
      {edtInterval, L"", Button7, L"主动寻卡间隔必须是整数！"},
  };
  // Kept to show that a refused value reports neither a success nor a failure on the status line.
  const std::wstring tipset = ui.Text(lbTipset);
  for (const auto &r : refusals) {
    ui.SetText(r.box, r.value);
    ui.Click(r.button);
    ExpectNotice(ui, report, "设置 with " + N(r.value), r.refusal, IDI_WARNING);
    report.Check(ui.Text(lbTipset) == tipset,
                 "设置 with " + N(r.value) + " leaves the status line");
  }
  // The last refusal left this box empty, so a valid interval goes back in.
  ui.SetText(edtInterval, L"10");
}

// The keyboard: Enter in a box of the parameter page is its "设置";
// Ctrl+Tab and Ctrl+PgDn turn the page from any control and choose nothing
// in a drop-down list.
void CheckKeys(const ui::Ui &ui, Report &report) {
  ui.ShowTab(kParameterPage);
  const struct {
    ControlId box;
    const char *name;
    const wchar_t *success;
  } enters[] = {{edtInterval, "edtInterval", L"设置间隔成功"},
                {cbPower, "cbPower", L"设置功率成功"},
                {edtReaderID, "edtReaderID", L"设置ID成功"}};
  for (const auto &e : enters) {
    // Fills the page with valid values and sets the status line to 获取参数成功, so a success text seen
    // after Enter must come from that Enter.
    ReadParameterPage(ui, report);
    ui.PressKey(e.box, VK_RETURN);
    CheckText(ui, report, lbTipset, e.success,
              std::string("Enter in ") + e.name + " is its 设置: \"" + N(e.success) + "\"");
  }
  HWND tabs = ui.Find(PageControl1);
  // Asks the tab control itself for its selected page, counted from 0.
  const auto page = [&] { return static_cast<int>(SendMessageW(tabs, TCM_GETCURSEL, 0, 0)); };
  const struct {
    ControlId from;
    const char *keys;
    UINT key;
    bool shift;
  } turns[] = {{cbWorkMode, "Ctrl+Tab", VK_TAB, false},
               {cbBaud, "Ctrl+PgDn", VK_NEXT, false},
               {cbBaud, "Ctrl+Shift+Tab", VK_TAB, true},
               {cbPort, "Ctrl+PgUp", VK_PRIOR, false}};
  for (const auto &t : turns) {
    // Remembers the page and both selections for each key. With two pages, a turn in either
    // direction leads to the other page, so it is enough that the index differs.
    const int before = page();
    const int baud = ui.Selected(cbBaud);
    const int port = ui.Selected(cbPort);
    // The two flags stand for Ctrl and Shift, and the condition says when the key has done its
    // work.
    const bool turned = ui.PressKey(t.from, t.key, true, t.shift, [&] { return page() != before; });
    report.Check(turned, std::string(t.keys) + " turns the page", "page " + std::to_string(page()));
    // Page Up and Page Down move the selection of a drop-down list that gets them, so the window
    // has to take these keys before the list does.
    report.Check(ui.Selected(cbBaud) == baud && ui.Selected(cbPort) == port,
                 std::string(t.keys) + " chooses nothing in the port and baud lists");
  }
  ui.ShowTab(kTagsPage);
}

void CheckRefusingReader(const ui::Ui &ui, const TagscopeSetup &setup, Report &report) {
  // Opening the port succeeds even with this reader; it is the commands sent afterwards that it
  // refuses.
  if (!OpenPort(ui, report, setup.refusingCom, L"串口打开成功")) return;
  ui.ShowTab(kParameterPage);
  CheckText(ui, report, lbTipset, L"获取参数失败",
            "an open whose parameter read is refused says so on the page");
  // Still says 获取参数失败, and must go on saying so through both answers below.
  const std::wstring tipset = ui.Text(lbTipset);
  const std::wstring question = L"还没有从读写器读出参数，页面上的值未必是读写器的。仍要设置吗？";
  // The page has read nothing from this reader, so a write first asks whether the values shown
  // should be used.
  ui.Click(Button6);
  AnswerQuestion(ui, report, "设置 before the parameters were read", question, IDNO);
  report.Check(ui.Text(lbTipset) == tipset, "设置 answered No writes nothing");
  // Asks again, because answering No did not read any parameters. Yes lets the write go out, and
  // the reader's refusal then brings the error box.
  ui.Click(Button6);
  AnswerQuestion(ui, report, "设置 before the parameters were read", question, IDYES);
  ExpectNotice(ui, report, "a refused 设置", L"设置参数失败！", IDI_ERROR);
  report.Check(ui.Text(lbTipset) == tipset, "a refused 设置 leaves the status line");
  ui.Click(Button3);
  ExpectNotice(ui, report, "a refused 获取参数", L"获取参数失败！", IDI_ERROR);
  ui.ShowTab(kTagsPage);
}

} // namespace

// Runs in an order the steps depend on: the guard first, while no port has been opened, then a
// failed open, then one reader after another. An open that fails skips the steps for that reader
// and the session goes on with the next.
void CheckSession(const ui::Ui &ui, const TagscopeSetup &setup, Report &report) {
  CheckGuard(ui, report, "no port open");
  OpenPort(ui, report, setup.missingCom, L"串口打开失败：没有这个串口");
  // A failed open must leave the window as it was without a port, so the same guard is expected.
  CheckGuard(ui, report, "after a failed open");

  if (OpenPort(ui, report, setup.passiveCom, L"串口打开成功")) {
    // Tells the polling which reader to start with; RunMode then expects this ID in every row.
    ui.SetText(edt6BBegin, std::to_wstring(setup.readerId));
    ui.SetText(edt6BInterval, L"200");
    RunMode(ui, report, "passive polling", btn6B, setup.readerId);
    // Formats come before sorting: they end on format 1, which the sorting check compares with,
    // and they need the counts at rest after RunMode.
    CheckFormats(ui, report);
    CheckSorting(ui, report);
    TakeScreenshot(ui, setup, report);
    CheckCountSorting(ui, report);
    ui.Click(Button8);
    report.Check(ui::Ui::WaitFor([&] { return ui.Rows() == 0; }, kWaitMs) &&
                     ui.Text(lbNumbers) == L"0",
                 "清屏 empties the list and shows 0");
    // Comes after the polling because it gives the reader a new ID, 100 higher, while RunMode
    // expects the one the reader started with.
    CheckParameterPage(ui, setup, report);
    CheckKeys(ui, report);
  }
  // The ASCII reader has the next ID, so rows left from the passive reader would not pass for its
  // own.
  if (OpenPort(ui, report, setup.asciiCom, L"串口打开成功"))
    RunMode(ui, report, "ASCII active mode", btnActive0, setup.readerId + 1);
  if (OpenPort(ui, report, setup.protocolCom, L"串口打开成功"))
    RunMode(ui, report, "protocol active mode", btnActive1, setup.readerId + 2);
  CheckRefusingReader(ui, setup, report);

  // With the port closed again, one button is enough to show that the guard is back in force.
  ui.Click(Button2);
  CheckText(ui, report, lbTips, L"串口已经关闭", "关端口 shows 串口已经关闭");
  ui.Click(btnActive1);
  ExpectNotice(ui, report, "after 关端口", L"端口未打开，请先打开端口！", IDI_WARNING);
}
