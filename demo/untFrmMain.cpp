/*
 * Drives the tag reader window: it opens a port, collects tag reads in one of three modes, lists
 * them, and reads or writes reader settings. Clicks and timers copy what they need from the
 * widgets and hand the library calls to worker_, whose answers come back queued to the form and
 * update the widgets there. portEpoch tells which opening of the port an answer belongs to, and a
 * mode's run counter which start of the mode, so late answers are dropped. The Build methods
 * create the widgets that FormCreate() then fills.
 */
#include "untFrmMain.h"

#include "UidText.h"

#include <zq83k.h>

#include <QActionGroup>
#include <QEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cstring>

// What one tag-reading call delivered.
struct TagCall {
  std::int32_t result = 0;
  // Counts tags, not bytes: a tag takes 4 bytes in AddUids() and 8 characters in
  // ListAsciiRecords().
  std::int32_t count = 0;
  std::int32_t readerID = 0;
  std::array<unsigned char, ZQ_TAG_BUFFER_SIZE> buffer{};
};

namespace {

template <typename W>
W *Place(QWidget *parent, const char *name, int left, int top, int width, int height) {
  // The parent owns the widget and deletes it, so the pointers kept in the form need no cleanup.
  auto *w = new W(parent);
  w->setObjectName(QLatin1String(name));
  w->setGeometry(left, top, width, height);
  return w;
}

QLabel *PlaceLabel(QWidget *parent, const char *name, int left, int top, int width, int height,
                   const QString &text) {
  auto *label = Place<QLabel>(parent, name, left, top, width, height);
  label->setText(text);
  // A caption ends where its box begins, so a font wider than the layout
  // was drawn for grows it to the left.
  const int wider = label->fontMetrics().horizontalAdvance(text) - width;
  // With left 114, width 60 and a text 72 wide, the label moves to 102 and becomes 72 wide, so its
  // right edge stays at 174.
  if (wider > 0) label->setGeometry(left - wider, top, width + wider, height);
  return label;
}

QPushButton *PlaceButton(QWidget *parent, const char *name, int left, int top, int width,
                         int height, const QString &text) {
  auto *button = Place<QPushButton>(parent, name, left, top, width, height);
  button->setText(text);
  return button;
}

// These captions double as state: UpdateReadButtons() takes a button showing kStop for a running
// mode. The two texts must differ, and a button's caption must be set before that method is
// called.
const QString kSearch = QStringLiteral("寻卡");
const QString kStop = QStringLiteral("停止");

// A passive poll shows that the window waits for it once it has taken
// longer than a reader that answers ever takes.
constexpr int kBusyAfterMs = 150;

// Entries a drop-down list shows at once; the rest scroll.
constexpr int kListItemsShown = 20;

// The reason of a failed passive poll, as far as the library tells it.
QString PollFailure(bool net, std::int32_t result) {
  if (net) return QStringLiteral("寻卡失败：读写器没有应答，或网络连接尚未建立");
  // The caller passes results of 0 or below; 0 has no text of its own and ends in the default,
  // which shows the number.
  switch (result) {
  case -1: return QStringLiteral("寻卡失败：读写器在7.5秒内没有应答");
  case -2: return QStringLiteral("寻卡失败：无法发送，端口未打开");
  case -3: return QStringLiteral("寻卡失败：读写器的应答有误");
  case -4: return QStringLiteral("寻卡失败：读写器拒绝了寻卡命令");
  default: return QStringLiteral("寻卡失败（结果 %1）").arg(result);
  }
}

} // namespace

// The order matters. The font is set before any child exists, because labels measure their
// captions with it while being placed. The Build methods come before the loop over the combo
// boxes, which finds just those that exist by then, and before FormCreate(), which fills them.
TForm1::TForm1(QWidget *parent)
    : QWidget(parent), Timer6B(this, QStringLiteral("Timer6B"), 100),
      tmrActive0(this, QStringLiteral("tmrActive0"), 1),
      tmrActive1(this, QStringLiteral("tmrActive1"), 1),
      worker_([this](std::function<void()> answer) {
        // Queued to this object, an answer runs in the form's thread, where widgets may be
        // touched, and is discarded if the form is destroyed first.
        QMetaObject::invokeMethod(this, std::move(answer), Qt::QueuedConnection);
      }) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("2.4G有源电子标签读卡演示程序--岚拓科技"));
  setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                 Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setFixedSize(910, 504);
  QFont font(QStringLiteral("MS Sans Serif"));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(11);
  setFont(font);
  if (const QScreen *screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());

  // Drop-down lists open as a list with a scroll bar, as long as
  // maxVisibleItems allows; styles that open them as a menu fill the screen
  // with COM1 to COM255.
  setStyleSheet(QStringLiteral("QComboBox { combobox-popup: 0; }"));

  BuildPanel();
  PageControl1 = Place<QTabWidget>(this, "PageControl1", 0, 97, 910, 407);
  TabSheet1 = new QWidget;
  TabSheet1->setObjectName(QStringLiteral("TabSheet1"));
  TabSheet2 = new QWidget;
  TabSheet2->setObjectName(QStringLiteral("TabSheet2"));
  // The pages join the tab widget before their contents are built: created without a parent, they
  // inherit the form's font only now, and PlaceLabel() and WidenToShow() measure text with it.
  PageControl1->addTab(TabSheet1, QStringLiteral("ZQ480有源卡"));
  PageControl1->addTab(TabSheet2, QStringLiteral("参数设置"));
  PageControl1->setCurrentIndex(0);
  BuildTagList();
  BuildReadingModes();
  BuildParameterPage();
  for (QComboBox *list : findChildren<QComboBox *>())
    list->setMaxVisibleItems(kListItemsShown);

  FormCreate();
}

// The network controls are hidden but must exist, because rbNetClick(), Button1Click() and
// Timer6BTimer() read or change them. SpinEdit1 is disabled by hand here, as Edit1 is in
// BuildReadingModes(), since setChecked() does not emit clicked and so rbNetClick() does not run
// at start.
void TForm1::BuildPanel() {
  Panel1 = Place<QFrame>(this, "Panel1", 0, 0, 910, 97);
  Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
  rbNet = Place<QRadioButton>(Panel1, "rbNet", 40, 24, 57, 17);
  rbNet->setText(QStringLiteral("网口"));
  rbNet->hide();
  rbSerial = Place<QRadioButton>(Panel1, "rbSerial", 41, 38, 57, 17);
  rbSerial->setText(QStringLiteral("串口"));
  rbSerial->setChecked(true);
  Label1 = PlaceLabel(Panel1, "Label1", 114, 22, 60, 13, QStringLiteral("网络端口："));
  Label1->hide();
  SpinEdit1 = Place<SpinEdit>(Panel1, "SpinEdit1", 200, 17, 89, 22);
  SpinEdit1->setValue(6000);
  SpinEdit1->setEnabled(false);
  SpinEdit1->hide();
  cbPort = Place<QComboBox>(Panel1, "cbPort", 110, 36, 83, 21);
  cbPort->installEventFilter(this);
  cbBaud = Place<QComboBox>(Panel1, "cbBaud", 198, 36, 99, 21);
  Button1 = PlaceButton(Panel1, "Button1", 325, 28, 84, 32, QStringLiteral("开端口"));
  Button2 = PlaceButton(Panel1, "Button2", 421, 27, 84, 32, QStringLiteral("关端口"));
  lbTips = PlaceLabel(Panel1, "lbTips", 40, 72, 761, 13, QString());

  connect(rbNet, &QRadioButton::clicked, this, &TForm1::rbNetClick);
  connect(rbSerial, &QRadioButton::clicked, this, &TForm1::rbNetClick);
  connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
}

void TForm1::BuildTagList() {
  GroupBox2 = Place<QGroupBox>(TabSheet1, "GroupBox2", 0, 0, 593, 379);
  lst6B = Place<QTableView>(GroupBox2, "lst6B", 2, 15, 589, 321);
  tags = new tagscope::TagList(this);
  tags->setObjectName(QStringLiteral("tags"));
  lst6B->setModel(tags);
  // A table view finds a row's place on screen from fixed row heights; a
  // tree view searches its item list for it, which with 100,000 rows makes
  // every count update cost a scan.
  lst6B->setShowGrid(false);
  lst6B->setWordWrap(false);
  lst6B->verticalHeader()->hide();
  lst6B->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  lst6B->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
  lst6B->setSelectionBehavior(QAbstractItemView::SelectRows);
  lst6B->setSelectionMode(QAbstractItemView::SingleSelection);
  lst6B->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lst6B->setSortingEnabled(false);
  // Keeps the selected row in its active colours while another window has the focus.
  QPalette palette = lst6B->palette();
  palette.setBrush(QPalette::Inactive, QPalette::Highlight,
                   palette.brush(QPalette::Active, QPalette::Highlight));
  palette.setBrush(QPalette::Inactive, QPalette::HighlightedText,
                   palette.brush(QPalette::Active, QPalette::HighlightedText));
  lst6B->setPalette(palette);
  QHeaderView *header = lst6B->horizontalHeader();
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  header->setHighlightSections(false);
  header->setStretchLastSection(false);
  header->setSectionsClickable(true);
  header->setSectionsMovable(false);
  header->setSortIndicatorShown(true);
  header->setSortIndicator(-1, Qt::AscendingOrder); // not sorted until a header is clicked
  // Needs the model set above: a header ignores a resize of a section it does not have.
  header->resizeSection(tagscope::kColumnUid, 300);
  header->resizeSection(tagscope::kColumnCount, 50);
  header->resizeSection(tagscope::kColumnReader, 100);

  Panel2 = Place<QFrame>(GroupBox2, "Panel2", 2, 336, 589, 41);
  Panel2->setFrameStyle(QFrame::Panel | QFrame::Raised);
  Label7 = PlaceLabel(Panel2, "Label7", 16, 16, 65, 13, QStringLiteral("标签数量："));
  lbNumbers = PlaceLabel(Panel2, "lbNumbers", 88, 17, 65, 13, QStringLiteral("0"));
  lbNumbers->setAlignment(Qt::AlignCenter);
  Button8 = PlaceButton(Panel2, "Button8", 504, 8, 75, 25, QStringLiteral("清屏"));

  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
  auto *group = new QActionGroup(PopupMenu1);
  group->setExclusive(true);
  // Each entry holds a reference to the form's own pointer, so the loop below fills HEX1 to DEC2
  // as it creates the actions. The tag is the format number that HEX1Click() stores in uidFormat;
  // HEX1, checked below, has the 1 that FormCreate() starts with.
  const struct {
    QAction *&item;
    const char *name;
    QString caption;
    int tag;
  } items[] = {{HEX1, "HEX1", QStringLiteral("HEX正序"), 1},
               {HEX2, "HEX2", QStringLiteral("HEX倒序"), 2},
               {DEC1, "DEC1", QStringLiteral("DEC正序"), 3},
               {DEC2, "DEC2", QStringLiteral("DEC倒序"), 4}};
  for (const auto &i : items) {
    i.item = PopupMenu1->addAction(i.caption);
    i.item->setObjectName(QLatin1String(i.name));
    i.item->setData(i.tag);
    i.item->setCheckable(true);
    group->addAction(i.item);
    // The action pointer is copied, as i and the array are gone by the time the menu is used. The
    // signal is triggered, not toggled, so the setChecked() below does not call HEX1Click().
    connect(i.item, &QAction::triggered, this, [this, a = i.item] { HEX1Click(a); });
  }
  HEX1->setChecked(true);
  lst6B->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(lst6B, &QWidget::customContextMenuRequested, this,
          [this](const QPoint &pos) { PopupMenu1->popup(lst6B->viewport()->mapToGlobal(pos)); });

  connect(header, &QHeaderView::sectionClicked, this, &TForm1::lst6BColumnClick);
  // Besides the changes that alter the row count, updates and sorting also refresh the count
  // label; lst6BChange() reads the count afresh, so extra calls do no harm.
  connect(tags, &QAbstractItemModel::rowsInserted, this, &TForm1::lst6BChange);
  connect(tags, &QAbstractItemModel::rowsRemoved, this, &TForm1::lst6BChange);
  connect(tags, &QAbstractItemModel::modelReset, this, &TForm1::lst6BChange);
  connect(tags, &QAbstractItemModel::dataChanged, this, &TForm1::lst6BChange);
  connect(tags, &QAbstractItemModel::layoutChanged, this, &TForm1::lst6BChange);
  connect(Button8, &QPushButton::clicked, this, &TForm1::Button8Click);
}

void TForm1::BuildReadingModes() {
  GroupBox1 = Place<QGroupBox>(TabSheet1, "GroupBox1", 608, 8, 289, 145);
  GroupBox1->setTitle(QStringLiteral("被动工作模式(默认)：先要设置工作模式为被动"));
  Label15 = PlaceLabel(GroupBox1, "Label15", 13, 28, 63, 13, QStringLiteral("读写器ID："));
  edt6BBegin = Place<SpinEdit>(GroupBox1, "edt6BBegin", 80, 24, 73, 22);
  edt6BBegin->setValue(1);
  Label2 = PlaceLabel(GroupBox1, "Label2", 56, 51, 22, 13, QStringLiteral("IP："));
  Label2->hide();
  Edit1 = Place<QLineEdit>(GroupBox1, "Edit1", 80, 48, 73, 21);
  Edit1->setText(QStringLiteral("192.168.1.200"));
  Edit1->setEnabled(false);
  Edit1->hide();
  Label18 = PlaceLabel(GroupBox1, "Label18", 38, 75, 41, 13, QStringLiteral("间隔："));
  edt6BInterval = Place<SpinEdit>(GroupBox1, "edt6BInterval", 80, 72, 49, 22);
  edt6BInterval->setValue(1200);
  // 49 pixels hold five digits only in a narrow font; the unit follows the
  // box at the same distance.
  edt6BInterval->WidenToShow(QStringLiteral("12000"));
  Label19 = PlaceLabel(GroupBox1, "Label19", 132, 76, 13, 13, QStringLiteral("ms"));
  Label19->adjustSize(); // the one label that sizes itself to its text
  // Must follow WidenToShow(), whose new width it reads. QRect::right() is left + width - 1, so an
  // unwidened box gives 80 + 49 - 1 + 4 = 132, the position the label was drawn at.
  Label19->move(edt6BInterval->geometry().right() + 4, 76);
  btn6B = PlaceButton(GroupBox1, "btn6B", 72, 104, 105, 33, kSearch);

  GroupBox3 = Place<QGroupBox>(TabSheet1, "GroupBox3", 608, 155, 289, 110);
  GroupBox3->setTitle(QStringLiteral("ASCII主动工作模式：先要设置工作模式为主动"));
  btnActive0 = PlaceButton(GroupBox3, "btnActive0", 75, 53, 105, 33, kSearch);

  GroupBox4 = Place<QGroupBox>(TabSheet1, "GroupBox4", 608, 272, 289, 100);
  GroupBox4->setTitle(QStringLiteral("VRIM协议主动工作模式：先要设置工作模式为主动"));
  btnActive1 = PlaceButton(GroupBox4, "btnActive1", 88, 48, 105, 33, kSearch);

  connect(btn6B, &QPushButton::clicked, this, &TForm1::btn6BClick);
  connect(btnActive0, &QPushButton::clicked, this, &TForm1::btnActive0Click);
  connect(btnActive1, &QPushButton::clicked, this, &TForm1::btnActive1Click);
  connect(Timer6B.timer(), &QTimer::timeout, this, &TForm1::Timer6BTimer);
  connect(tmrActive0.timer(), &QTimer::timeout, this, &TForm1::tmrActive0Timer);
  connect(tmrActive1.timer(), &QTimer::timeout, this, &TForm1::tmrActive1Timer);
}

// Four rows pair a box with a button that writes that one value; Button3 reads the settings back
// into all four boxes. Results of a write show in lbTipset, apart from the connection's lbTips.
void TForm1::BuildParameterPage() {
  QWidget *page = TabSheet2;
  lbTipset = PlaceLabel(page, "lbTipset", 208, 8, 281, 13, QString());
  Label3 = PlaceLabel(page, "Label3", 161, 56, 63, 13, QStringLiteral("读写器ID"));
  edtReaderID = Place<SpinEdit>(page, "edtReaderID", 236, 51, 237, 22);
  Button4 = PlaceButton(page, "Button4", 488, 45, 75, 25, QStringLiteral("设置"));
  Label4 = PlaceLabel(page, "Label4", 160, 89, 64, 13, QStringLiteral("工作模式"));
  cbWorkMode = Place<QComboBox>(page, "cbWorkMode", 237, 84, 237, 21);
  Button5 = PlaceButton(page, "Button5", 488, 77, 75, 25, QStringLiteral("设置"));
  Label5 = PlaceLabel(page, "Label5", 160, 117, 64, 13, QStringLiteral("功率设置"));
  cbPower = Place<QComboBox>(page, "cbPower", 237, 116, 237, 21);
  Button6 = PlaceButton(page, "Button6", 488, 109, 75, 25, QStringLiteral("设置"));
  Label6 = PlaceLabel(page, "Label6", 136, 149, 88, 13, QStringLiteral("主动寻卡间隔"));
  edtInterval = Place<SpinEdit>(page, "edtInterval", 236, 145, 237, 22);
  Button7 = PlaceButton(page, "Button7", 488, 141, 75, 25, QStringLiteral("设置"));
  Button3 = PlaceButton(page, "Button3", 344, 200, 75, 25, QStringLiteral("获取参数"));

  connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
  connect(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
  connect(Button5, &QPushButton::clicked, this, &TForm1::Button5Click);
  connect(Button6, &QPushButton::clicked, this, &TForm1::Button6Click);
  connect(Button7, &QPushButton::clicked, this, &TForm1::Button7Click);
}

// ---- Connection panel ------------------------------------------------------

void TForm1::FormCreate() {
  cbPort->clear();
  // Entry 0 is COM1, which is why Button1Click() and PortDeviceHint() add 1 to the index.
  for (int n = 1; n <= 255; ++n)
    cbPort->addItem(QStringLiteral("COM%1").arg(n));
  cbPort->setCurrentIndex(0);
  cbBaud->clear();
  cbBaud->addItems({QStringLiteral("9600"), QStringLiteral("19200"), QStringLiteral("38400"),
                    QStringLiteral("57600"), QStringLiteral("115200")});
  cbBaud->setCurrentIndex(1);
  // The position in this list is the mode number: Button5Click() sends the index and
  // Button3Click() selects by the byte it read, so the entries must not be reordered.
  cbWorkMode->addItems({QStringLiteral("ASCII主动工作模式"), QStringLiteral("VRIM协议主动工作模式"),
                        QStringLiteral("被动工作模式")});
  cbWorkMode->setCurrentIndex(2);
  // Index and power are the same number from 0 to 63, so the index is sent as it is.
  for (int p = 0; p <= 63; ++p)
    cbPower->addItem(QString::number(p));
  cbPower->setCurrentIndex(63);
  // Starting with true makes a first click on the column that sortColumn already names flip to
  // ascending, just as a first click on any other column sorts ascending.
  sortDescending = true;
  isPortOpen = false;
  uidFormat = 1;
}

void TForm1::rbNetClick() {
  const bool net = rbNet->isChecked();
  const bool serial = rbSerial->isChecked();
  SpinEdit1->setEnabled(net);
  Edit1->setEnabled(net);
  cbPort->setEnabled(serial);
  cbBaud->setEnabled(serial);
  edt6BBegin->setEnabled(serial);
}

// The port counts as closed until the answer arrives. Raising portEpoch makes answers to earlier
// calls stale, and a second click before this call returns makes this one stale too, so the last
// click decides what isPortOpen and the tip say.
void TForm1::Button1Click() {
  isPortOpen = false;
  const std::uint64_t epoch = ++portEpoch;
  DropPoll();
  const bool net = rbNet->isChecked();
  const std::int32_t tcpPort = SpinEdit1->value();
  const std::int32_t baud = cbBaud->currentText().toInt();
  const std::int32_t port = cbPort->currentIndex() + 1;
  worker_.Run<std::int32_t>(
      [net, tcpPort, port, baud] {
        if (!net) return ZQ_ComInitial(port, baud);
        // The socket port is set only once the library has opened; otherwise the failed result
        // goes straight back.
        const std::int32_t r = ZQ_ComInitial(0, 0);
        if (r >= 1) ZQ_SetSocketPort(tcpPort);
        return r;
      },
      [this, epoch, net](std::int32_t &r) {
        if (epoch != portEpoch) return;
        isPortOpen = r >= 1;
        if (net)
          ShowPortText(isPortOpen ? QStringLiteral("网口端口成功")
                                  : QStringLiteral("网口端口失败"));
        else
          ShowPortText(isPortOpen ? QStringLiteral("串口打开成功")
                                  : QStringLiteral("串口打开失败"));
      });
}

// Takes effect in the window at once; a call still under way ends in the
// library first, and its answer no longer counts.
void TForm1::Button2Click() {
  // From here on, EndTick() and the answers of Button1Click(), Button3Click() and WriteParameter()
  // find an old epoch and drop their results.
  ++portEpoch;
  DropPoll();
  worker_.Run([] { ZQ_ComFree(); });
  ShowPortText(QStringLiteral("串口已经关闭"));
  isPortOpen = false;
}

// Keeps a copy because a failed poll overwrites lbTips; the next successful poll restores the text
// from portText.
void TForm1::ShowPortText(const QString &text) {
  portText = text;
  lbTips->setText(text);
}

bool TForm1::CheckPortOpen() {
  if (!isPortOpen) ShowNotice(QMessageBox::Warning, QStringLiteral("端口未打开，请先打开端口！"));
  return isPortOpen;
}

// exec() holds up the caller but not the event loop, so timers go on ticking and queued answers
// are still handled while the box is open.
void TForm1::ShowNotice(QMessageBox::Icon icon, const QString &text) {
  QMessageBox box(icon, QStringLiteral("提示"), text, QMessageBox::Ok, this);
  box.exec();
}

// On Linux COMn is whatever device the library will open for it; the tooltip
// is rebuilt on every hover because the override is read at every open.
QString TForm1::PortDeviceHint() const {
  // For COM3 this looks up ZQ83K_COM3 and, if that is unset or empty, names /dev/ttyS2, since the
  // ttyS devices count from 0.
  const int n = cbPort->currentIndex() + 1;
  const QString variable = QStringLiteral("ZQ83K_COM%1").arg(n);
  const QString device = qEnvironmentVariable(variable.toLatin1().constData());
  // Device and variable go in through one arg() call, so a "%3" inside the device's text is not
  // taken for a place marker.
  if (!device.isEmpty()) return QStringLiteral("COM%1 → %2 (%3)").arg(n).arg(device, variable);
  return QStringLiteral("COM%1 → /dev/ttyS%2").arg(n).arg(n - 1);
}

// The tooltip is set before the event goes on to cbPort, so the same hover already shows the new
// text.
bool TForm1::eventFilter(QObject *watched, QEvent *event) {
  if (watched == cbPort && event->type() == QEvent::ToolTip) cbPort->setToolTip(PortDeviceHint());
  return QWidget::eventFilter(watched, event);
}

// ---- Tag list --------------------------------------------------------------

void TForm1::AddTagRead(std::int32_t readerID, const QString &raw) {
  tags->AddTagRead(readerID, raw, uidFormat);
}

// The new format goes to the listed rows through Reformat() and, kept in uidFormat, to later reads
// through AddTagRead().
void TForm1::HEX1Click(QAction *item) {
  item->setChecked(true);
  uidFormat = item->data().toInt();
  tags->Reformat(uidFormat);
}

// A click on the current column reverses the order, one on another column starts ascending. Both
// fields must be updated before Sort(), because lst6BCompare() reads them.
void TForm1::lst6BColumnClick(int column) {
  if (column == sortColumn) {
    sortDescending = !sortDescending;
  } else {
    sortColumn = column;
    sortDescending = false;
  }
  // Strictly less than 0, so equal rows come before each other in neither direction, as a sort's
  // ordering requires; negating 0 for a descending sort keeps that true.
  tags->Sort([this](const tagscope::TagRow &a, const tagscope::TagRow &b) {
    return lst6BCompare(a, b) < 0;
  });
  lst6B->horizontalHeader()->setSortIndicator(sortColumn, sortDescending ? Qt::DescendingOrder
                                                                         : Qt::AscendingOrder);
}

int TForm1::lst6BCompare(const tagscope::TagRow &row1, const tagscope::TagRow &row2) const {
  const int result = tagscope::CompareTagRows(row1, row2, sortColumn);
  return sortDescending ? -result : result;
}

void TForm1::lst6BChange() { lbNumbers->setText(QString::number(tags->rowCount())); }

void TForm1::Button8Click() {
  tags->Clear();
  lbNumbers->setText(QStringLiteral("0"));
}

// ---- Reading modes ---------------------------------------------------------

void TForm1::AddUids(std::int32_t readerID, std::int32_t count, const unsigned char *buffer) {
  // The library never delivers more than the buffer holds; the bound keeps a
  // wrong count from reading past it all the same.
  const std::int32_t n = std::clamp<std::int32_t>(count, 0, ZQ_TAG_BUFFER_SIZE / 4);
  // UID i starts at byte 4 * i, so the third one is bytes 8 to 11.
  for (std::int32_t i = 0; i < n; ++i)
    AddTagRead(readerID, tagscope::BytesToHex(buffer + static_cast<std::ptrdiff_t>(4 * i), 4));
}

// Allows one library call per mode at a time. A tick that comes while a call is under way starts
// nothing and is just noted, so slow answers cannot pile up calls.
bool TForm1::BeginTick(ModeTicks &mode) {
  if (mode.inFlight) {
    mode.missed = true;
    return false;
  }
  mode.inFlight = true;
  mode.missed = false;
  return true;
}

// Ends the call that BeginTick() let through and tells whether its answer still counts. However
// many ticks were missed, one follows: at 1200 ms and an answer after 7500 ms, six were missed and
// one is made up. It is queued, so it runs after the current answer has been listed. inFlight is
// cleared even for a stale answer; otherwise a mode stopped and restarted during a call would
// never tick again.
bool TForm1::EndTick(ModeTicks &mode, const TickTimer &timer, std::uint64_t run,
                     std::uint64_t epoch, void (TForm1::*tick)()) {
  mode.inFlight = false;
  if (mode.missed && timer.enabled()) QMetaObject::invokeMethod(this, tick, Qt::QueuedConnection);
  return run == mode.run && epoch == portEpoch;
}

void TForm1::ShowPollBusy(bool busy) {
  for (QWidget *w : {static_cast<QWidget *>(lst6B), static_cast<QWidget *>(lbTips)}) {
    if (busy)
      w->setCursor(Qt::BusyCursor);
    else
      w->unsetCursor();
  }
}

// Zero stands for no poll, so a busy timer still pending from Timer6BTimer() finds a different
// number and leaves the cursor alone.
void TForm1::DropPoll() {
  livePoll = 0;
  ShowPollBusy(false);
}

void TForm1::btn6BClick() {
  if (!CheckPortOpen()) return;
  startReaderID = edt6BBegin->value();
  // The interval is taken over at a click, so a number typed while polling runs does not change
  // the pace by itself.
  Timer6B.setInterval(edt6BInterval->value());
  Timer6B.setEnabled(!Timer6B.enabled());
  // Outdates a call still under way, so tags it finds after a stop are not listed. DropPoll() also
  // ends the busy cursor without waiting for that call.
  ++passiveTicks.run;
  DropPoll();
  btn6B->setText(Timer6B.enabled() ? kStop : kSearch);
  UpdateReadButtons();
}

// One passive poll. The widgets are read here and the library call gets copies. The reader asked
// is the one in the box at this tick, while its tags are listed under startReaderID, taken at the
// last click on btn6B.
void TForm1::Timer6BTimer() {
  if (!BeginTick(passiveTicks)) return;
  pollReaderID = edt6BBegin->value();
  const bool net = rbNet->isChecked();
  const QByteArray ip = tagscope::TrimText(Edit1->text()).toLatin1();
  const std::int32_t readerID = pollReaderID;
  const std::int32_t listedAs = startReaderID;
  const std::uint64_t run = passiveTicks.run;
  const std::uint64_t epoch = portEpoch;
  const std::uint64_t poll = ++pollCount;
  livePoll = poll;
  // Runs once after the delay and compares poll numbers, so a poll answered in 40 ms shows no busy
  // cursor, nor does its timer touch a later poll.
  QTimer::singleShot(kBusyAfterMs, this, [this, poll] {
    if (livePoll == poll) ShowPollBusy(true);
  });
  worker_.Run<TagCall>(
      [net, ip, readerID] {
        TagCall c;
        c.result = net ? ZQ_SearchTag(ip.constData(), &c.count, c.buffer.data())
                       : ZQ_SearchTagByID(readerID, &c.count, c.buffer.data());
        return c;
      },
      [this, net, listedAs, run, epoch, poll](TagCall &c) {
        // Comes before the check below, which returns early for a stale answer and would leave the
        // cursor busy.
        if (livePoll == poll) DropPoll();
        if (!EndTick(passiveTicks, Timer6B, run, epoch, &TForm1::Timer6BTimer)) return;
        if (c.result <= 0) {
          lbTips->setText(PollFailure(net, c.result));
          return;
        }
        // Clears the message of an earlier failed poll.
        lbTips->setText(portText);
        AddUids(listedAs, c.count, c.buffer.data());
      });
}

// The caption is changed before UpdateReadButtons(), which reads it to find the running mode.
// Raising run outdates a call still under way.
void TForm1::ToggleActiveMode(TickTimer &timer, ModeTicks &mode, QPushButton *button) {
  if (!CheckPortOpen()) return;
  timer.setEnabled(!timer.enabled());
  ++mode.run;
  button->setText(timer.enabled() ? kStop : kSearch);
  UpdateReadButtons();
}

void TForm1::btnActive0Click() { ToggleActiveMode(tmrActive0, asciiTicks, btnActive0); }
void TForm1::btnActive1Click() { ToggleActiveMode(tmrActive1, protocolTicks, btnActive1); }

// Shared by both active modes: tick is the slot EndTick() queues again after a missed tick, and
// list turns the buffer into tag reads. ticks and timer are captured by reference, so they must be
// members of the form, not locals of a caller. Unlike a passive poll, a result of 0 or below shows
// no message.
void TForm1::ActiveTick(std::int32_t mode, ModeTicks &ticks, const TickTimer &timer,
                        void (TForm1::*tick)(), void (TForm1::*list)(const TagCall &)) {
  if (!BeginTick(ticks)) return;
  const std::uint64_t run = ticks.run;
  const std::uint64_t epoch = portEpoch;
  worker_.Run<TagCall>(
      [mode] {
        TagCall c; // zeroed: the ASCII records are read as text
        c.result = ZQ_SearchTagActive_(&c.readerID, mode, &c.count, c.buffer.data());
        return c;
      },
      [this, &ticks, &timer, tick, list, run, epoch](TagCall &c) {
        if (!EndTick(ticks, timer, run, epoch, tick)) return;
        if (c.result > 0) (this->*list)(c);
      });
}

void TForm1::tmrActive0Timer() {
  ActiveTick(0, asciiTicks, tmrActive0, &TForm1::tmrActive0Timer, &TForm1::ListAsciiRecords);
}

void TForm1::tmrActive1Timer() {
  ActiveTick(1, protocolTicks, tmrActive1, &TForm1::tmrActive1Timer, &TForm1::ListProtocolUids);
}

// The text ends at the first zero byte or at the end of the buffer, whichever comes first, and is
// cut into pieces of 8 characters. With 20 characters and a count of 5, the pieces are 8, 8 and 4
// long, and the walk ends at i = 3 because 24 is past the text.
void TForm1::ListAsciiRecords(const TagCall &c) {
  const auto *chars = reinterpret_cast<const char *>(c.buffer.data());
  const QString text =
      QString::fromLatin1(chars, static_cast<qsizetype>(strnlen(chars, c.buffer.size())));
  // Pieces past the end of the text are empty, so a count larger than the
  // text provides ends the walk there.
  for (qsizetype i = 0; i < c.count && 8 * i < text.size(); ++i)
    AddTagRead(c.readerID, text.mid(8 * i, 8));
}

void TForm1::ListProtocolUids(const TagCall &c) { AddUids(c.readerID, c.count, c.buffer.data()); }

// Enables all three buttons, then lets a running mode disable the other two. Its own button stays
// enabled, as it is the one that stops it.
void TForm1::UpdateReadButtons() {
  btnActive0->setEnabled(true);
  btnActive1->setEnabled(true);
  btn6B->setEnabled(true);
  if (btn6B->text() == kStop) {
    btnActive0->setEnabled(false);
    btnActive1->setEnabled(false);
  }
  if (btnActive0->text() == kStop) {
    btn6B->setEnabled(false);
    btnActive1->setEnabled(false);
  }
  if (btnActive1->text() == kStop) {
    btnActive0->setEnabled(false);
    btn6B->setEnabled(false);
  }
}

// ---- Parameter page --------------------------------------------------------

namespace {
struct ParamCall {
  std::int32_t id = 0;
  // Stays 0 if the ID could not be read, as the block is then not asked for.
  std::int32_t query = 0;
  // Zeroed and as large as the library's biggest block, so a short or odd
  // reply can neither overrun it nor leave stale bytes in the boxes.
  std::array<unsigned char, ZQ_BLOCK_BUFFER_SIZE> block{};
};
} // namespace

// The ID decides success: without it a notice appears and no box changes. If the ID arrives but
// the block does not, edtReaderID is updated and the other three boxes keep what they had.
void TForm1::Button3Click() {
  if (!CheckPortOpen()) return;
  // Both reads in one go, as the library saw them from a blocked window.
  worker_.Run<ParamCall>(
      [] {
        ParamCall p;
        p.id = ZQ_GetReaderID(0);
        if (p.id > 0) p.query = ZQ_QueryParam(0, p.block.data());
        return p;
      },
      [this, epoch = portEpoch](ParamCall &p) {
        if (epoch != portEpoch) return;
        if (p.id <= 0) {
          ShowNotice(QMessageBox::Critical, QStringLiteral("获取参数失败！"));
          return;
        }
        edtReaderID->setValue(p.id);
        if (p.query <= 0) return;
        // Each setting is a single byte of the block, so the interval shown lies between 0 and
        // 255, the range Button7Click() accepts.
        cbWorkMode->setCurrentIndex(p.block[0]);
        edtInterval->setValue(p.block[5]);
        cbPower->setCurrentIndex(p.block[7]);
      });
}

// Common path of the four set buttons. The call runs later, so it must carry its value by copy, as
// their lambdas do. An answer from before the port was reopened or closed shows neither success
// nor failure.
void TForm1::WriteParameter(std::function<std::int32_t()> call, const QString &successText) {
  worker_.Run<std::int32_t>(std::move(call),
                            [this, successText, epoch = portEpoch](std::int32_t &r) {
                              if (epoch != portEpoch) return;
                              // Zero counts as success here, unlike in the reads, which need a
                              // result above 0.
                              if (r < 0) {
                                ShowNotice(QMessageBox::Critical, QStringLiteral("设置参数失败！"));
                                return;
                              }
                              lbTipset->setText(successText);
                            });
}

// The reader keeps only the low bits of a value, so one it cannot hold
// would be written as another and reported as set.
bool TForm1::CheckRange(std::int32_t value, std::int32_t highest, const QString &what) {
  // Both ends are allowed: with highest 255, the value 255 passes, while 256 and -1 bring up the
  // notice.
  if (value >= 0 && value <= highest) return true;
  ShowNotice(QMessageBox::Warning,
             QStringLiteral("%1超出范围，只能是0～%2！").arg(what).arg(highest));
  return false;
}

void TForm1::Button4Click() {
  if (!CheckPortOpen()) return;
  const std::int32_t id = edtReaderID->value();
  if (!CheckRange(id, 65535, QStringLiteral("读写器ID"))) return;
  WriteParameter([id] { return ZQ_SetReaderID(0, id); }, QStringLiteral("设置ID成功"));
}

void TForm1::Button5Click() {
  if (!CheckPortOpen()) return;
  const std::int32_t mode = cbWorkMode->currentIndex();
  WriteParameter([mode] { return ZQ_SetWorkMode(0, mode); }, QStringLiteral("设置工作模式成功"));
}

void TForm1::Button6Click() {
  if (!CheckPortOpen()) return;
  const std::int32_t power = cbPower->currentIndex();
  // The list has no entry above 63, so a larger byte read by Button3Click() leaves cbPower without
  // a selection; its index of -1 is stopped here.
  if (!CheckRange(power, 63, QStringLiteral("功率"))) return;
  WriteParameter([power] { return ZQ_SetReaderPower(0, power); }, QStringLiteral("设置功率成功"));
}

void TForm1::Button7Click() {
  if (!CheckPortOpen()) return;
  const std::int32_t interval = edtInterval->value();
  if (!CheckRange(interval, 255, QStringLiteral("主动寻卡间隔"))) return;
  WriteParameter([interval] { return ZQ_SetIntervalofReadTag(0, interval); },
                 QStringLiteral("设置间隔成功"));
}
