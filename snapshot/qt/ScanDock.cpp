/*
 * Builds the value-scan dock and runs its scans through a ScanSession on one worker thread at a
 * time. A button or Enter sends the raw inputs to ScanPanel to be checked. A valid request goes to
 * Start, which launches the worker, and a 100 ms timer (Poll) moves the progress bar until the
 * worker sets finished_. Poll then joins the worker, and ShowResult fills the list. Running() is
 * true from Start until that join. UpdateEnabled asks ScanPanel which controls apply and runs
 * after every change of state. The session, sessionPid_ and scannedType_ tie next scans and writes
 * to the first scan.
 */
#include "snapshot/qt/ScanDock.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "document/KestreluxDoc.h"
#include "dumpview/DumpScroll.h"
#include "dumpview/qt/KestreluxView.h"
#include "frame/CommandTable.h"
#include "frame/qt/MainFrame.h"
#include "ui/StringTable.h"
#include "ui/qt/DialogUnits.h"
#include "ui/qt/Modal.h"

namespace kx {

namespace {

// The interval of the timer that reads the worker's progress and notices its end.
constexpr int kPollMs = 100;
// The progress bar's range, so done * 1000 / total gives its position.
constexpr int kSteps = 1000;
// The list's columns.
constexpr int kColumnAddress = 0;
// The headers come from the string ids kScanColumns to kScanColumns + 3, in column order.
constexpr int kColumnCount = 4;

// Looks up the string table text for id as a QString.
QString Label(int id)
{
    return ToQString(StringOrEmpty(id));
}

// Adds the strings of firstId to firstId + count - 1 in order, so item index i is kind i. Inputs
// passes that index on as firstKind or nextKind.
QComboBox* Combo(QWidget* parent, int firstId, int count)
{
    auto* box = new QComboBox(parent);
    for (int i = 0; i < count; ++i) box->addItem(Label(firstId + i));
    return box;
}

}  // namespace

CScanDock::CScanDock(CMainFrame* frame) : QDockWidget(Label(sid::kScanTitle), frame), frame_(frame)
{
    setObjectName("ValueScanDock");
    auto* body = new QWidget(this);
    auto* grid = new QGridLayout;
    int row = 0;

    // Two columns, so the dock stays narrow enough to share a small window with the views.
    type_ = new QComboBox(body);
    // Items are added in enum order, so the current index is the ValueType value that Inputs
    // passes as type.
    for (int i = 0; i < snapshot::kValueTypeCount; ++i) {
        type_->addItem(ToQString(snapshot::TypeName(static_cast<snapshot::ValueType>(i))));
    }
    type_->setCurrentIndex(static_cast<int>(snapshot::ValueType::kI32));
    tolerance_ = new QLineEdit(body);
    tolerance_->setPlaceholderText("0");
    grid->addWidget(new QLabel(Label(sid::kScanType), body), row, 0);
    grid->addWidget(type_, row++, 1);
    grid->addWidget(new QLabel(Label(sid::kScanTolerance), body), row, 0);
    grid->addWidget(tolerance_, row++, 1);
    writableOnly_ = new QCheckBox(Label(sid::kScanWritableOnly), body);
    writableOnly_->setChecked(true);
    aligned_ = new QCheckBox(Label(sid::kScanAligned), body);
    aligned_->setChecked(true);
    grid->addWidget(writableOnly_, row++, 0, 1, 2);
    grid->addWidget(aligned_, row++, 0, 1, 2);

    // Three first kinds, taken from consecutive string ids.
    firstKind_ = Combo(body, sid::kScanFirstKinds, 3);
    value_ = new QLineEdit(body);
    high_ = new QLineEdit(body);
    first_ = new QPushButton(Label(sid::kScanFirst), body);
    grid->addWidget(firstKind_, row, 0);
    grid->addWidget(value_, row++, 1);
    // The upper bound of a range; ScanPanel decides through firstHigh when it is enabled.
    grid->addWidget(new QLabel(Label(sid::kScanTo), body), row, 0, Qt::AlignRight);
    grid->addWidget(high_, row++, 1);
    grid->addWidget(first_, row++, 0, 1, 2);

    nextKind_ = Combo(body, sid::kScanNextKinds, snapshot::kNextKindCount);
    nextValue_ = new QLineEdit(body);
    next_ = new QPushButton(Label(sid::kScanNext), body);
    grid->addWidget(nextKind_, row, 0);
    grid->addWidget(nextValue_, row++, 1);
    grid->addWidget(next_, row++, 0, 1, 2);
    grid->setColumnStretch(1, 1);

    progress_ = new QProgressBar(body);
    progress_->setRange(0, kSteps);
    progress_->setTextVisible(false);
    cancel_ = new QPushButton(Label(sid::kScanCancel), body);
    auto* running = new QHBoxLayout;
    running->addWidget(progress_, 1);
    running->addWidget(cancel_);
    status_ = new QLabel(body);
    status_->setObjectName("ScanStatus");
    status_->setWordWrap(true);

    list_ = new QTreeWidget(body);
    list_->setColumnCount(kColumnCount);
    QStringList headers;
    for (int i = 0; i < kColumnCount; ++i) headers << Label(sid::kScanColumns + i);
    list_->setHeaderLabels(headers);
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Only the last column stretches; ShowResult sizes the others to their contents.
    list_->header()->setStretchLastSection(true);

    writeValue_ = new QLineEdit(body);
    writeValue_->setPlaceholderText(Label(sid::kScanWriteValue));
    write_ = new QPushButton(Label(sid::kScanWrite), body);
    end_ = new QPushButton(Label(sid::kScanEnd), body);
    auto* writing = new QHBoxLayout;
    writing->addWidget(writeValue_, 1);
    writing->addWidget(write_);
    writing->addWidget(end_);

    auto* column = new QVBoxLayout(body);
    column->addLayout(grid);
    column->addLayout(running);
    column->addWidget(status_);
    column->addWidget(list_, 1);
    column->addLayout(writing);
    setWidget(body);

    // Start starts this timer, and Poll stops it once the worker has finished, so it does not tick
    // while idle.
    poll_ = new QTimer(this);
    poll_->setInterval(kPollMs);
    connect(poll_, &QTimer::timeout, this, [this] { Poll(); });
    connect(first_, &QPushButton::clicked, this, &CScanDock::OnFirst);
    connect(next_, &QPushButton::clicked, this, &CScanDock::OnNext);
    connect(cancel_, &QPushButton::clicked, this, &CScanDock::OnCancel);
    connect(end_, &QPushButton::clicked, this, &CScanDock::OnEnd);
    connect(write_, &QPushButton::clicked, this, &CScanDock::OnWrite);
    // Enter in a value field acts as the button. OnFirst and OnNext ignore it while a scan runs.
    connect(value_, &QLineEdit::returnPressed, this, &CScanDock::OnFirst);
    connect(nextValue_, &QLineEdit::returnPressed, this, &CScanDock::OnNext);
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) { ShowInDump(item); });
    // The type and kinds decide which value fields apply, so each change re-evaluates the
    // controls.
    for (QComboBox* box : {type_, firstKind_, nextKind_}) {
        connect(box, &QComboBox::currentIndexChanged, this, [this] { UpdateEnabled(); });
    }
    // Writing needs a selection, so a change of selection can enable or disable it.
    connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateEnabled(); });
    UpdateEnabled();
}

// Cancelling only makes the worker end sooner; the join still waits for it. The worker must not
// outlive the session and the members it writes.
CScanDock::~CScanDock()
{
    if (job_) job_->Cancel();
    Join();
}

// Joins only a thread that was started and not yet joined, so it is a no-op when idle.
void CScanDock::Join()
{
    if (worker_.joinable()) worker_.join();
}

// After a completed first scan the next step is a next scan; before that it is the first value.
void CScanDock::FocusFirstInput()
{
    (scanned_ ? static_cast<QWidget*>(nextKind_) : static_cast<QWidget*>(value_))->setFocus(Qt::OtherFocusReason);
}

// Processes events in slices of up to 20 ms and calls Poll directly. Poll is what joins the worker
// and makes Running() false, so the wait does not depend on the timer's interval. It returns false
// once more than ms milliseconds have passed with the scan still running.
bool CScanDock::WaitIdle(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (Running()) {
        if (timer.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        Poll();
    }
    return true;
}

// Collects the controls as trimmed text and indexes; all parsing and checking is left to
// ScanPanel.
snapshot::ScanInputs CScanDock::Inputs() const
{
    snapshot::ScanInputs in;
    in.type = type_->currentIndex();
    in.writableOnly = writableOnly_->isChecked();
    in.aligned = aligned_->isChecked();
    in.tolerance = tolerance_->text().trimmed().toStdString();
    in.firstKind = firstKind_->currentIndex();
    in.value = value_->text().trimmed().toStdString();
    in.high = high_->text().trimmed().toStdString();
    in.nextKind = nextKind_->currentIndex();
    in.nextValue = nextValue_->text().trimmed().toStdString();
    in.writeValue = writeValue_->text().trimmed().toStdString();
    return in;
}

void CScanDock::UpdateEnabled()
{
    const snapshot::ScanControls c =
        snapshot::ScanPanel::Enabled(Inputs(), scanned_, Running(), !list_->selectedItems().isEmpty());
    for (QWidget* w : std::initializer_list<QWidget*>{type_, writableOnly_, aligned_}) w->setEnabled(c.settings);
    tolerance_->setEnabled(c.tolerance);
    value_->setEnabled(c.firstValue);
    high_->setEnabled(c.firstHigh);
    firstKind_->setEnabled(c.first);
    first_->setEnabled(c.first);
    nextKind_->setEnabled(c.next);
    nextValue_->setEnabled(c.nextValue);
    next_->setEnabled(c.next);
    cancel_->setEnabled(c.cancel);
    progress_->setEnabled(c.cancel);
    end_->setEnabled(c.end);
    write_->setEnabled(c.write);
    // The write value stays editable after a scan even with no selection, so a value can be typed
    // before rows are chosen.
    writeValue_->setEnabled(c.write || (scanned_ && !Running()));
}

// Joins any earlier worker first, because assigning to a joinable std::thread terminates the
// program. The worker gets raw pointers to the session and job. OnFirst and OnEnd replace or reset
// session_ only when not Running(), and the destructor joins first. The worker writes report_,
// rows_ and count_ before setting finished_. This thread reads them only after Poll has seen the
// flag and joined.
void CScanDock::Start(std::function<snapshot::ScanReport(snapshot::ScanSession&, JobControl&)> scan)
{
    Join();
    job_ = std::make_unique<JobControl>();
    finished_.store(false);
    report_ = {};
    rows_.reset();
    progress_->setValue(0);
    status_->setText(Label(sid::kScanRunning));
    snapshot::ScanSession* session = session_.get();
    JobControl* job = job_.get();
    worker_ = std::thread([this, session, job, scan = std::move(scan)] {
        report_ = scan(*session, *job);
        // A cancelled scan loads no rows. Otherwise up to kShownRows rows are read from the first
        // candidate, with their current values.
        if (!report_.cancelled) rows_ = session->Rows(0, snapshot::ScanPanel::kShownRows);
        // The count is taken even after a cancel.
        count_ = session->Count();
        finished_.store(true);
    });
    poll_->start();
    UpdateEnabled();
}

// Returns at once when no worker exists, as for a tick after the timer stopped.
void CScanDock::Poll()
{
    if (!Running()) return;
    if (!finished_.load()) {
        const std::uint64_t total = job_->total.load();
        if (total != 0) progress_->setValue(static_cast<int>(job_->done.load() * kSteps / total));
        return;
    }
    // The join comes before ShowResult reads what the worker wrote.
    Join();
    poll_->stop();
    ShowResult();
}

// The bar is full on success and empty otherwise. A cancelled scan changes neither scanned_ nor
// the list, and a failed scan shows its one-line error in a message. Only success sets scanned_
// and replaces the list with the loaded rows.
void CScanDock::ShowResult()
{
    progress_->setValue(report_.ok ? kSteps : 0);
    if (report_.cancelled) {
        status_->setText(Label(sid::kScanCancelled));
        UpdateEnabled();
        return;
    }
    if (!report_.ok) {
        status_->clear();
        UpdateEnabled();
        ShowMessage(frame_, kMsgScanFailed, report_.error);
        return;
    }
    scanned_ = true;
    list_->clear();
    const CKestreluxDoc* doc = frame_->ActiveDocument();
    const MemorySource& source = doc->CurrentSource();
    // Missing rows (a worker that loaded none) show as an empty list.
    const std::vector<snapshot::CandidateRow> rows = rows_.value_or(std::vector<snapshot::CandidateRow>{});
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(rows.size()));
    for (const snapshot::CandidateRow& row : rows) {
        // Rows are formatted with the first scan's type, not the type box's current choice.
        const auto text = snapshot::ScanPanel::Row(row, scannedType_, source.modules, source.AddressDigits());
        auto* item = new QTreeWidgetItem(
            QStringList{ToQString(text.address), ToQString(text.where), ToQString(text.current), ToQString(text.previous)});
        // The raw address is kept in column 0's user data, so OnWrite and ShowInDump get the
        // number back without parsing text.
        item->setData(kColumnAddress, Qt::UserRole, QVariant::fromValue<qulonglong>(row.address));
        items.append(item);
    }
    list_->addTopLevelItems(items);
    // The last column is skipped because it stretches.
    for (int c = 0; c + 1 < kColumnCount; ++c) list_->resizeColumnToContents(c);
    std::string status = snapshot::ScanPanel::Status(count_, rows.size(), report_);
    if (session_->OnPeer()) status += "  (" + std::string(StringOrEmpty(sid::kScanOnPeer)) + ")";
    status_->setText(ToQString(status));
    UpdateEnabled();
}

void CScanDock::OnFirst()
{
    if (Running()) return;
    CKestreluxDoc* doc = frame_->ActiveDocument();
    if (doc == nullptr) return;
    const auto request = snapshot::ScanPanel::First(Inputs());
    if (!request) {
        ShowMessage(frame_, kMsgScanBadValue);
        return;
    }
    MemorySource& source = doc->CurrentSource();
    // A new first scan starts a session of its own: the process may have changed since.
    session_ = snapshot::OpenScanSession(source, doc->IsLocalSource() || doc->IsOtherSource() ? nullptr
                                                                                              : &doc->RemoteSource());
    if (!session_) {
        ShowMessage(frame_, kMsgNoProcess);
        return;
    }
    // OnNext compares the selected process with this pid before scanning.
    sessionPid_ = source.GetSelectedProcess();
    scanned_ = false;
    list_->clear();
    snapshot::FirstRequest r = *request;
    r.settings.pid = sessionPid_;
    // A failed name lookup is ignored; the scan runs without it.
    static_cast<void>(source.GetProcessName(sessionPid_, r.settings.processName));
    // More than 8 address digits means a 48-bit address space. For example, 16 digits gives 48 and
    // 8 digits gives 32.
    r.settings.addressBits = source.AddressDigits() > 8 ? 48 : 32;
    // Next scans and writes keep this type, whatever the type box shows later.
    scannedType_ = r.settings.type;
    // The regions are copied into the lambda, so the worker never reads source.regions while this
    // thread may change it.
    Start([r, regions = source.regions](snapshot::ScanSession& session, JobControl& job) {
        return session.First(r.settings, r.kind, r.comparison, regions, job);
    });
}

void CScanDock::OnNext()
{
    if (Running() || !scanned_ || !session_) return;
    CKestreluxDoc* doc = frame_->ActiveDocument();
    if (doc == nullptr) return;
    if (doc->CurrentSource().GetSelectedProcess() != sessionPid_) {
        // Another process is shown now: the candidates named addresses of the one before.
        OnEnd();
        return;
    }
    auto inputs = Inputs();
    // The type box may have changed since; the candidates were found with the first scan's type.
    inputs.type = static_cast<int>(scannedType_);
    const auto request = snapshot::ScanPanel::Next(inputs);
    if (!request) {
        ShowMessage(frame_, kMsgScanBadValue);
        return;
    }
    Start([r = *request](snapshot::ScanSession& session, JobControl& job) {
        return session.Next(r.kind, r.comparison, job);
    });
}

// Only sets the job's flag. The worker ends at its next check, and Poll then shows the cancelled
// state.
void CScanDock::OnCancel()
{
    if (job_) job_->Cancel();
}

// Ignored while running, because the worker holds a raw pointer to session_.
void CScanDock::OnEnd()
{
    if (Running()) return;
    session_.reset();
    scanned_ = false;
    list_->clear();
    status_->clear();
    progress_->setValue(0);
    UpdateEnabled();
}

// Parses one value with the scanned type and writes it to each selected address in turn. At the
// first write whose result is not 1, the address is named in a message and the loop stops. Writes
// done before that stay done.
void CScanDock::OnWrite()
{
    CKestreluxDoc* doc = frame_->ActiveDocument();
    if (doc == nullptr || Running() || !scanned_) return;
    const auto values = snapshot::ScanPanel::WriteValues(scannedType_, Inputs().writeValue);
    if (!values) {
        ShowMessage(frame_, kMsgScanBadValue);
        return;
    }
    bool inDump = false;
    for (QTreeWidgetItem* item : list_->selectedItems()) {
        const Address address = item->data(kColumnAddress, Qt::UserRole).toULongLong();
        if (doc->WriteValues(address, *values) != 1) {
            ShowMessage(frame_, kMsgWriteFailed, FormatAddress(address, doc->CurrentSource().AddressDigits()));
            break;
        }
        const RegionEntry* region = doc->CurrentSource().RegionHolding(address);
        // A written address counts as shown when its region is the one whose base the dump shows.
        inDump = inDump || (region != nullptr && region->baseAddress == doc->DumpAddress());
    }
    // The dump shows what was written (its bytes marked as changed) when it holds one of them.
    if (inDump) static_cast<void>(frame_->IssueCommand(cmd::kDumpRefresh));
    // The rows again, with the values now.
    Start([](snapshot::ScanSession& session, JobControl&) {
        snapshot::ScanReport report;
        report.ok = true;
        report.candidates = session.Count();
        return report;
    });
}

// Asks the frame to show the dump of the region holding the address, and stops if the dump did not
// move there. Otherwise it scrolls to the address and selects it. For an address 0x1010 in a
// region at 0x1000, selectedOffset becomes 0x10.
void CScanDock::ShowInDump(QTreeWidgetItem* item)
{
    CKestreluxDoc* doc = frame_->ActiveDocument();
    if (doc == nullptr || item == nullptr) return;
    const Address address = item->data(kColumnAddress, Qt::UserRole).toULongLong();
    const RegionEntry* region = doc->CurrentSource().RegionHolding(address);
    if (region == nullptr) return;
    frame_->ShowDumpAt(region->baseAddress);
    if (doc->DumpAddress() != region->baseAddress) return;
    CKestreluxView* view = frame_->ViewPane();
    ViewState& state = view->State();
    ScrollToAddress(state, view->Context(), address);
    state.selectedOffset = address - region->baseAddress;
    state.selectedAddress = address;
    view->SyncScrollBars();
    view->RepaintView();
}

}  // namespace kx
