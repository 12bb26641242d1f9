// Tagscope's Qt face: builds the window from the layout table, shows what
// the controller (tagscope::TForm1) tells it and forwards clicks and timer
// ticks to it. It decides nothing itself.
#pragma once

#include "SpinEdit.h"
#include "TagListModel.h"
#include "untFrmMain.h"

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
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <map>
#include <memory>
#include <string_view>

class QtForm1 : public QWidget, public tagscope::FormView {
  Q_OBJECT

public:
  explicit QtForm1(QWidget *parent = nullptr);
  ~QtForm1() override;

  tagscope::TForm1 &controller() { return *form_; }
  const tagscope::TForm1 &controller() const { return *form_; }
  const tagscope::LibraryWorker &worker() const { return form_->worker(); }

  void AddTagRead(std::int32_t readerID, std::string_view raw) { form_->AddTagRead(readerID, raw); }
  void AddTagRead(std::int32_t readerID, const QString &raw); // as Latin-1

  // The control of id, as made from the layout table; nullptr if none.
  QObject *Control(tagscope::ControlId id) const;

  // The controls by their names in the window's definition.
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

  QGroupBox *GroupBox2;
  QTableView *lst6B;
  tagscope::TagListModel *tags;
  QFrame *Panel2;
  QLabel *Label7;
  QLabel *lbNumbers;
  QPushButton *Button8;
  QMenu *PopupMenu1;
  QAction *HEX1;
  QAction *HEX2;
  QAction *DEC1;
  QAction *DEC2;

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

  // FormView
  void SetText(tagscope::ControlId id, std::u16string_view text) override;
  std::u16string Text(tagscope::ControlId id) const override;
  std::int32_t Value(tagscope::ControlId id) const override;
  void SetValue(tagscope::ControlId id, std::int32_t value) override;
  void SetItems(tagscope::ControlId id, const std::vector<std::u16string> &items) override;
  std::int32_t SelectedIndex(tagscope::ControlId id) const override;
  void SetSelectedIndex(tagscope::ControlId id, std::int32_t index) override;
  bool Checked(tagscope::ControlId id) const override;
  void SetChecked(tagscope::ControlId id, bool checked) override;
  void SetEnabled(tagscope::ControlId id, bool enabled) override;
  void SetVisible(tagscope::ControlId id, bool visible) override;
  void ShowNotice(tagscope::NoticeIcon icon, std::u16string_view text) final;
  bool Ask(std::u16string_view text) final;
  void SetBusy(bool busy) override;
  void SetPageBusy(tagscope::ControlId page, bool busy) override;
  void TagRowCountChanged(std::size_t rows) override;
  void TagRowsChanged(std::size_t first, std::size_t last) override;
  void TagRowsMoved(const std::vector<std::size_t> &newRowOf) override;
  void SetSortIndicator(int column, bool descending) override;
  void StartTimer(tagscope::TimerId id, int intervalMs) override;
  void StopTimer(tagscope::TimerId id) override;
  void Post(std::function<void()> work) override;

protected:
  // Every message box of the window goes through here: modal, captioned
  // "提示", a single OK button.
  virtual void ShowNoticeBox(QMessageBox::Icon icon, const QString &text);
  // Every question likewise, with Yes and No; true for Yes.
  virtual bool AskBox(const QString &text);

  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  void BuildControls();
  void BindNames();
  void SetUpTagList();
  void FitToFont();
  void ConnectEvents();
  void SetUpKeys();
  // Shows the page step pages after the current one (backwards if negative).
  void TurnPage(int step);
  QWidget *Widget(tagscope::ControlId id) const;

  std::map<tagscope::ControlId, QObject *> controls_;
  std::map<tagscope::TimerId, QTimer *> timers_;
  // Last: made once every control exists, gone before any control goes.
  std::unique_ptr<tagscope::TForm1> form_;
};
