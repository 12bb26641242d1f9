#include "QtForm1.h"

#include "QtControls.h"

#include <QActionGroup>
#include <QEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScreen>
#include <QShortcut>

namespace {

using tagscope::ControlId;
using tagscope::ToQString;

// Entries a drop-down list shows at once; the rest scroll.
constexpr int kListItemsShown = 20;

template <typename W> void Bind(const QtForm1 &form, W *&member, ControlId id) {
  member = qobject_cast<W *>(form.Control(id));
  Q_ASSERT(member != nullptr);
}

} // namespace

QtForm1::QtForm1(QWidget *parent) : QWidget(parent) {
  setObjectName(QLatin1String(tagscope::kFormName.data(),
                              static_cast<qsizetype>(tagscope::kFormName.size())));
  setWindowTitle(ToQString(tagscope::kFormCaption));
  // The icon lives in this static library: its resource is linked only
  // when named.
  Q_INIT_RESOURCE(tagscope);
  setWindowIcon(QIcon(QStringLiteral(":/tagscope.svg")));
  setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                 Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setFixedSize(tagscope::kClientWidth, tagscope::kClientHeight);
  QFont font(ToQString(tagscope::kFontName));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(tagscope::kFontPixels);
  setFont(font);
  if (const QScreen *screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
  // Drop-down lists open as a list with a scroll bar, as long as
  // maxVisibleItems allows; styles that open them as a menu fill the screen
  // with COM1 to COM255.
  setStyleSheet(QStringLiteral("QComboBox { combobox-popup: 0; }"));

  BuildControls();
  BindNames();
  SetUpTagList();
  FitToFont();
  for (const tagscope::TimerEntry &t : tagscope::Timers()) {
    auto *timer = new QTimer(this);
    timer->setObjectName(QLatin1String(t.name.data(), static_cast<qsizetype>(t.name.size())));
    timer->setTimerType(Qt::PreciseTimer);
    timers_[t.id] = timer;
  }
  auto *busy = new QTimer(this);
  busy->setSingleShot(true);
  timers_[tagscope::TimerId::PollBusy] = busy;

  form_ = std::make_unique<tagscope::TForm1>(*this);
  tags->Attach(form_.get());
  ConnectEvents();
  SetUpKeys();
}

QtForm1::~QtForm1() = default;

void QtForm1::BuildControls() {
  for (const tagscope::ControlEntry &entry : tagscope::Controls()) {
    QObject *parent = entry.parent == ControlId::None ? this : controls_.at(entry.parent);
    controls_[entry.id] = tagscope::MakeControl(entry, parent);
  }
  for (QComboBox *list : findChildren<QComboBox *>())
    list->setMaxVisibleItems(kListItemsShown);
}

void QtForm1::BindNames() {
  Bind(*this, Panel1, ControlId::Panel1);
  Bind(*this, rbNet, ControlId::rbNet);
  Bind(*this, rbSerial, ControlId::rbSerial);
  Bind(*this, Label1, ControlId::Label1);
  Bind(*this, SpinEdit1, ControlId::SpinEdit1);
  Bind(*this, cbPort, ControlId::cbPort);
  Bind(*this, cbBaud, ControlId::cbBaud);
  Bind(*this, Button1, ControlId::Button1);
  Bind(*this, Button2, ControlId::Button2);
  Bind(*this, lbTips, ControlId::lbTips);
  Bind(*this, PageControl1, ControlId::PageControl1);
  Bind(*this, TabSheet1, ControlId::TabSheet1);
  Bind(*this, TabSheet2, ControlId::TabSheet2);
  Bind(*this, GroupBox2, ControlId::GroupBox2);
  Bind(*this, lst6B, ControlId::lst6B);
  Bind(*this, Panel2, ControlId::Panel2);
  Bind(*this, Label7, ControlId::Label7);
  Bind(*this, lbNumbers, ControlId::lbNumbers);
  Bind(*this, Button8, ControlId::Button8);
  Bind(*this, PopupMenu1, ControlId::PopupMenu1);
  Bind(*this, HEX1, ControlId::HEX1);
  Bind(*this, HEX2, ControlId::HEX2);
  Bind(*this, DEC1, ControlId::DEC1);
  Bind(*this, DEC2, ControlId::DEC2);
  Bind(*this, GroupBox1, ControlId::GroupBox1);
  Bind(*this, Label15, ControlId::Label15);
  Bind(*this, edt6BBegin, ControlId::edt6BBegin);
  Bind(*this, Label2, ControlId::Label2);
  Bind(*this, Edit1, ControlId::Edit1);
  Bind(*this, Label18, ControlId::Label18);
  Bind(*this, edt6BInterval, ControlId::edt6BInterval);
  Bind(*this, Label19, ControlId::Label19);
  Bind(*this, btn6B, ControlId::btn6B);
  Bind(*this, GroupBox3, ControlId::GroupBox3);
  Bind(*this, btnActive0, ControlId::btnActive0);
  Bind(*this, GroupBox4, ControlId::GroupBox4);
  Bind(*this, btnActive1, ControlId::btnActive1);
  Bind(*this, lbTipset, ControlId::lbTipset);
  Bind(*this, Label3, ControlId::Label3);
  Bind(*this, edtReaderID, ControlId::edtReaderID);
  Bind(*this, Button4, ControlId::Button4);
  Bind(*this, Label4, ControlId::Label4);
  Bind(*this, cbWorkMode, ControlId::cbWorkMode);
  Bind(*this, Button5, ControlId::Button5);
  Bind(*this, Label5, ControlId::Label5);
  Bind(*this, cbPower, ControlId::cbPower);
  Bind(*this, Button6, ControlId::Button6);
  Bind(*this, Label6, ControlId::Label6);
  Bind(*this, edtInterval, ControlId::edtInterval);
  Bind(*this, Button7, ControlId::Button7);
  Bind(*this, Button3, ControlId::Button3);
}

void QtForm1::SetUpTagList() {
  tags = new tagscope::TagListModel(this);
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
  // Rows are chosen whole; Tab leaves the list for the next control rather
  // than walking its cells.
  lst6B->setTabKeyNavigation(false);
  lst6B->setSortingEnabled(false);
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
  int column = 0;
  for (const tagscope::ColumnEntry &c : tagscope::TagColumns())
    header->resizeSection(column++, c.width);
  lst6B->setContextMenuPolicy(Qt::CustomContextMenu);
}

// Where this toolkit's fonts need more room than the layout gives: 49
// pixels hold five digits only in a narrow font, and the unit follows the
// box at the same distance.
void QtForm1::FitToFont() {
  for (const tagscope::ValueRoomEntry &room : tagscope::ValueRoom()) {
    auto *box = qobject_cast<SpinEdit *>(Control(room.box));
    const int before = box->width();
    box->WidenToShow(ToQString(room.widest));
    if (QWidget *follower = Widget(room.follower))
      follower->move(follower->x() + box->width() - before, follower->y());
  }
}

void QtForm1::ConnectEvents() {
  for (const tagscope::ControlEntry &entry : tagscope::Controls()) {
    QObject *control = controls_.at(entry.id);
    const ControlId id = entry.id;
    if (auto *button = qobject_cast<QAbstractButton *>(control))
      connect(button, &QAbstractButton::clicked, this, [this, id] { form_->Click(id); });
    else if (auto *item = qobject_cast<QAction *>(control))
      connect(item, &QAction::triggered, this, [this, id] { form_->Click(id); });
  }
  for (const auto &[id, timer] : timers_)
    connect(timer, &QTimer::timeout, this, [this, id = id] { form_->TimerTick(id); });
  connect(lst6B->horizontalHeader(), &QHeaderView::sectionClicked, this,
          [this](int column) { form_->lst6BColumnClick(column); });
  connect(lst6B, &QWidget::customContextMenuRequested, this,
          [this](const QPoint &pos) { PopupMenu1->popup(lst6B->viewport()->mapToGlobal(pos)); });
  cbPort->installEventFilter(this);
}

// Pages turn from anywhere in the window, as in a tabbed dialog: Ctrl+Tab
// and Ctrl+PgDn forward, with Shift or PgUp back.
void QtForm1::SetUpKeys() {
  const struct {
    QKeySequence keys;
    int step;
  } turns[] = {
      {QKeySequence(Qt::CTRL | Qt::Key_Tab), 1},
      {QKeySequence(Qt::CTRL | Qt::Key_PageDown), 1},
      {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), -1},
      {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), -1},
      {QKeySequence(Qt::CTRL | Qt::Key_PageUp), -1},
  };
  for (const auto &turn : turns) {
    auto *shortcut = new QShortcut(turn.keys, this);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, [this, step = turn.step] { TurnPage(step); });
  }
  // Enter in a box of the parameter page is its "设置".
  for (const tagscope::ControlEntry &entry : tagscope::Controls()) {
    if (entry.kind == tagscope::ControlKind::SpinEdit ||
        entry.kind == tagscope::ControlKind::ComboBox)
      controls_.at(entry.id)->installEventFilter(this);
  }
}

void QtForm1::TurnPage(int step) {
  const int pages = PageControl1->count();
  if (pages == 0) return;
  PageControl1->setCurrentIndex(((PageControl1->currentIndex() + step) % pages + pages) % pages);
}

QObject *QtForm1::Control(ControlId id) const {
  const auto found = controls_.find(id);
  return found == controls_.end() ? nullptr : found->second;
}

QWidget *QtForm1::Widget(ControlId id) const { return qobject_cast<QWidget *>(Control(id)); }

void QtForm1::AddTagRead(std::int32_t readerID, const QString &raw) {
  const QByteArray bytes = raw.toLatin1();
  form_->AddTagRead(readerID,
                    std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

// On Linux COMn is whatever device the library will open for it; the tooltip
// is rebuilt on every hover because the override is read at every open.
bool QtForm1::eventFilter(QObject *watched, QEvent *event) {
  if (watched == cbPort && event->type() == QEvent::ToolTip)
    cbPort->setToolTip(ToQString(form_->PortHint()));
  if (event->type() == QEvent::KeyPress) {
    const auto *key = static_cast<QKeyEvent *>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (enter && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
      for (const auto &[id, control] : controls_) {
        if (control == watched) return form_->EnterPressed(id);
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}
