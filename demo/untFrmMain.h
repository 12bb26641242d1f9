// The demo's main window: connection panel, tag list with three reading
// modes, and the parameter page.
#pragma once

#include "LibraryWorker.h"
#include "SpinEdit.h"
#include "TagList.h"
#include "TickTimer.h"

#include <QAction>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableView>
#include <QWidget>

#include <cstdint>
#include <functional>

struct TagCall;

class TForm1 : public QWidget {
  Q_OBJECT

public:
  explicit TForm1(QWidget *parent = nullptr);

  // Connection panel
  QFrame *Panel1;
  QRadioButton *rbNet;
  QRadioButton *rbSerial;
  QLabel *Label1;
  SpinEdit *SpinEdit1;
  QComboBox *cbPort;
  QComboBox *cbBaud;
  QPushButton *Button1;
  QPushButton *Button2;
  QLabel *lbTips;
  QTabWidget *PageControl1;
  QWidget *TabSheet1;
  QWidget *TabSheet2;

  // Tag list
  QGroupBox *GroupBox2;
  QTableView *lst6B;
  tagscope::TagList *tags;
  QFrame *Panel2;
  QLabel *Label7;
  QLabel *lbNumbers;
  QPushButton *Button8;
  QMenu *PopupMenu1;
  QAction *HEX1;
  QAction *HEX2;
  QAction *DEC1;
  QAction *DEC2;

  // Reading modes
  QGroupBox *GroupBox1;
  QLabel *Label15;
  SpinEdit *edt6BBegin;
  QLabel *Label2;
  QLineEdit *Edit1;
  QLabel *Label18;
  SpinEdit *edt6BInterval;
  QLabel *Label19;
  QPushButton *btn6B;
  QGroupBox *GroupBox3;
  QPushButton *btnActive0;
  QGroupBox *GroupBox4;
  QPushButton *btnActive1;
  TickTimer Timer6B;
  TickTimer tmrActive0;
  TickTimer tmrActive1;

  // Parameter page
  QLabel *lbTipset;
  QLabel *Label3;
  SpinEdit *edtReaderID;
  QPushButton *Button4;
  QLabel *Label4;
  QComboBox *cbWorkMode;
  QPushButton *Button5;
  QLabel *Label5;
  QComboBox *cbPower;
  QPushButton *Button6;
  QLabel *Label6;
  SpinEdit *edtInterval;
  QPushButton *Button7;
  QPushButton *Button3;

public slots:
  void FormCreate();
  void Button1Click();
  void Button2Click();
  void rbNetClick();
  void HEX1Click(QAction *item);
  void lst6BColumnClick(int column);
  void lst6BChange();
  void Button8Click();
  void btn6BClick();
  void Timer6BTimer();
  void btnActive0Click();
  void tmrActive0Timer();
  void btnActive1Click();
  void tmrActive1Timer();
  void Button3Click();
  void Button4Click();
  void Button5Click();
  void Button6Click();
  void Button7Click();

public:
  // Library calls issued by the window and answered so far.
  const tagscope::LibraryWorker &worker() const { return worker_; }

  int lst6BCompare(const tagscope::TagRow &row1, const tagscope::TagRow &row2) const;
  void AddTagRead(std::int32_t readerID, const QString &raw);

protected:
  // Every message box of the window goes through here: modal, captioned
  // "提示", a single OK button.
  virtual void ShowNotice(QMessageBox::Icon icon, const QString &text);

  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  void BuildPanel();
  void BuildTagList();
  void BuildReadingModes();
  void BuildParameterPage();

  bool CheckPortOpen();
  // Shows the range of a value the reader cannot take.
  bool CheckRange(std::int32_t value, std::int32_t highest, const QString &what);
  void UpdateReadButtons();
  void AddUids(std::int32_t readerID, std::int32_t count, const unsigned char *buffer);
  void WriteParameter(std::function<std::int32_t()> call, const QString &successText);
  QString PortDeviceHint() const;

  // A reading mode's ticks: each waits for the call of the one before, as
  // ticks of a blocked window did, and one missed meanwhile comes at once.
  struct ModeTicks {
    bool inFlight = false;
    bool missed = false;
    std::uint64_t run = 0; // changes on every start and stop
  };
  // Whether this tick issues its call (the last one is answered).
  bool BeginTick(ModeTicks &mode);
  // After a tick's answer: brings the missed tick, if any, and tells whether
  // the answer still counts (its mode and its port are still the same).
  bool EndTick(ModeTicks &mode, const TickTimer &timer, std::uint64_t run, std::uint64_t epoch,
               void (TForm1::*tick)());
  void ToggleActiveMode(TickTimer &timer, ModeTicks &mode, QPushButton *button);
  void ActiveTick(std::int32_t mode, ModeTicks &ticks, const TickTimer &timer,
                  void (TForm1::*tick)(), void (TForm1::*list)(const TagCall &));
  void ListAsciiRecords(const TagCall &c);
  void ListProtocolUids(const TagCall &c);
  void ShowPortText(const QString &text);
  void ShowPollBusy(bool busy);
  // The passive poll under way no longer counts for the busy cursor.
  void DropPoll();

  std::int32_t pollReaderID = 0;
  std::int32_t startReaderID = 0;
  std::int32_t uidFormat = 1;
  bool isPortOpen = false;
  bool sortDescending = true;
  std::int32_t sortColumn = 0;

  QString portText;            // the last open or close, for lbTips
  std::uint64_t portEpoch = 0; // changes on every open and close
  ModeTicks passiveTicks, asciiTicks, protocolTicks;
  std::uint64_t pollCount = 0; // passive polls issued
  std::uint64_t livePoll = 0;  // the poll the busy cursor waits for; 0: none

  // Last: its thread is stopped before any control goes away.
  tagscope::LibraryWorker worker_;
};
