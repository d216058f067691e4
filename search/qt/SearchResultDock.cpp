/*
 * Shows a process search in a dock pane and lets the user act on its hits. Start hands a prepared
 * search to a SearchJob and starts a timer. Each Poll drains the job's news into SearchResults,
 * then tells the table model how many rows now exist and refreshes the progress bar, status and
 * buttons. The model only exposes rows it has been told about. The free functions wire the command
 * to the dialog and a hit's activation to the dump view, and they refuse to show a hit once
 * another source or process is selected.
 */
#include "search/qt/SearchResultDock.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <set>

#include "document/KestreluxDoc.h"
#include "dumpview/qt/KestreluxView.h"
#include "frame/CommandTable.h"
#include "frame/TextExport.h"
#include "frame/qt/MainFrame.h"
#include "memory/MemorySource.h"
#include "search/SearchTexts.h"
#include "search/qt/ProcessSearchDlgWidget.h"
#include "tree/qt/TreeItemModel.h"
#include "tree/qt/TreeMemory.h"
#include "ui/qt/DialogUnits.h"
#include "ui/qt/Fonts.h"
#include "ui/qt/Modal.h"

namespace kx::search {

namespace {

namespace ts = sid::search;

constexpr int kPollMs = 100;
constexpr int kListFontPoints = 9;
constexpr std::array kColumnTitles{ts::kColumnAddress, ts::kColumnPlace, ts::kColumnBytes};

// Looks up a text by its string id and converts it for the widgets.
QString Q(int id)
{
    return ToQString(StringOrEmpty(id));
}

}  // namespace

// The rows of SearchResults as a table; rows are appended as the search finds them.
class SearchResultModel : public QAbstractTableModel {
public:
    // Holds a reference, so the results must outlive the model; the dock owns both and passes its
    // own member.
    SearchResultModel(const SearchResults& results, QObject* parent)
        : QAbstractTableModel(parent), results_(results)
    {
    }

    [[nodiscard]] int rowCount(const QModelIndex& parent) const override
    {
        // A flat table: child indexes have no rows or columns.
        return parent.isValid() ? 0 : shown_;
    }
    [[nodiscard]] int columnCount(const QModelIndex& parent) const override
    {
        return parent.isValid() ? 0 : SearchResults::kColumnCount;
    }
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override
    {
        // Rows past shown_ have not been announced to the view, so they yield nothing even when
        // the results already hold them.
        if (role != Qt::DisplayRole || !index.isValid() || index.row() >= shown_) return {};
        const auto column = static_cast<SearchResults::Column>(index.column());
        return QString::fromUtf8(results_.Cell(static_cast<std::size_t>(index.row()), column));
    }
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        // Only horizontal display headers come from kColumnTitles; any other request falls back to
        // the base class.
        if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 ||
            section >= static_cast<int>(kColumnTitles.size())) {
            return QAbstractTableModel::headerData(section, orientation, role);
        }
        return Q(kColumnTitles[static_cast<std::size_t>(section)]);
    }

    // The results were cleared.
    void Reset()
    {
        // A reset, rather than removing rows, drops the view's old rows and selection at once
        // before a new search fills the results.
        beginResetModel();
        shown_ = 0;
        endResetModel();
    }
    // Rows were added to the results.
    void Grow()
    {
        const int rows = static_cast<int>(results_.Rows());
        // Nothing is announced unless the results hold more rows than are shown; with shown_ at 10
        // and 25 rows, rows 10 to 24 are inserted.
        if (rows <= shown_) return;
        beginInsertRows(QModelIndex(), shown_, rows - 1);
        shown_ = rows;
        endInsertRows();
    }

private:
    const SearchResults& results_;
    // The count of rows announced to the view; it lags the results until Grow runs.
    int shown_ = 0;
};

SearchResultView::SearchResultView(QWidget* parent) : QTableView(parent)
{
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
    setShowGrid(false);
    verticalHeader()->hide();
    horizontalHeader()->setStretchLastSection(true);
    horizontalHeader()->setHighlightSections(false);
    // A double click only reports the row; the dock decides what activating it does.
    connect(this, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.isValid()) emit RowActivated(index.row());
    });
}

bool SearchResultView::event(QEvent* event)
{
    // Accepting the shortcut override keeps the window's Ctrl+C shortcut from taking the key, so
    // the key reaches keyPressEvent below.
    if (event->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
        event->accept();
        return true;
    }
    return QTableView::event(event);
}

void SearchResultView::keyPressEvent(QKeyEvent* event)
{
    // Enter needs a current row; without one the key goes to the table's default handling.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentIndex().isValid()) {
        emit RowActivated(currentIndex().row());
        return;
    }
    if (event->matches(QKeySequence::Copy)) {
        emit CopyAsked();
        return;
    }
    QTableView::keyPressEvent(event);
}

SearchResultDock::SearchResultDock(QWidget* parent) : QDockWidget(parent)
{
    setObjectName(QStringLiteral("SearchResultDock"));
    setWindowTitle(Q(ts::kDockTitle));
    setAllowedAreas(Qt::BottomDockWidgetArea | Qt::TopDockWidgetArea);
    auto* body = new QWidget(this);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(2, 2, 2, 2);
    view_ = new SearchResultView(body);
    view_->setFont(MakeGothicFont(kListFontPoints));
    model_ = new SearchResultModel(results_, this);
    view_->setModel(model_);
    // Column widths are counted in widths of a '0' in the list's font, so they scale with it: 14
    // digits for the address, 30 for the place.
    const int digitWidth = view_->fontMetrics().horizontalAdvance(QLatin1Char('0'));
    view_->setColumnWidth(SearchResults::kAddress, digitWidth * 14);
    view_->setColumnWidth(SearchResults::kPlace, digitWidth * 30);
    view_->verticalHeader()->setDefaultSectionSize(view_->fontMetrics().height() + 4);
    layout->addWidget(view_, 1);

    auto* row = new QHBoxLayout();
    progress_ = new QProgressBar(body);
    // The bar counts in thousandths, matching ProgressPermille.
    progress_->setRange(0, 1000);
    progress_->setTextVisible(false);
    progress_->setMaximumWidth(200);
    status_ = new QLabel(body);
    status_->setMinimumWidth(0);
    // The ignored horizontal policy lets a long status shrink instead of widening the pane; the
    // tooltip set in ShowState holds the whole text.
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    stop_ = new QPushButton(Q(ts::kStop), body);
    copy_ = new QPushButton(Q(ts::kCopy), body);
    save_ = new QPushButton(Q(ts::kSave), body);
    row->addWidget(progress_);
    row->addWidget(status_, 1);
    row->addWidget(stop_);
    row->addWidget(copy_);
    row->addWidget(save_);
    layout->addLayout(row);
    setWidget(body);

    timer_ = new QTimer(this);
    timer_->setInterval(kPollMs);
    // The timer runs only while a search does: Start starts it and Poll stops it when the search
    // ends.
    connect(timer_, &QTimer::timeout, this, &SearchResultDock::Poll);
    connect(stop_, &QPushButton::clicked, this, &SearchResultDock::Stop);
    connect(copy_, &QPushButton::clicked, this, &SearchResultDock::CopyRows);
    connect(save_, &QPushButton::clicked, this, &SearchResultDock::SaveRows);
    connect(view_, &SearchResultView::RowActivated, this, &SearchResultDock::HitActivated);
    connect(view_, &SearchResultView::CopyAsked, this, &SearchResultDock::CopyRows);
    ShowState();
}

SearchResultDock::~SearchResultDock()
{
    // The search's thread ends before the list it fills goes.
    job_.reset();
}

void SearchResultDock::Start(PreparedSearch prepared, MemorySource& source)
{
    // Dropping the old job first stops its search before the results it feeds are restarted.
    job_.reset();
    last_ = prepared.Request();
    source_ = &source;
    // The process is kept so that Poll and ShowHit can tell whether the source still shows the
    // searched process.
    pid_ = source.GetSelectedProcess();
    results_.Start(source.modules, source.AddressDigits());
    // The model is reset right after the results, so the view drops the previous search's rows
    // before new ones arrive.
    model_->Reset();
    job_ = std::make_unique<SearchJob>(std::move(prepared));
    timer_->start();
    show();
    raise();
    ShowState();
}

void SearchResultDock::Stop()
{
    if (job_) job_->Cancel();
    ShowState();
}

void SearchResultDock::Poll()
{
    if (!job_) return;
    SearchJob::News news = job_->Take();
    // The map names the regions only while it is still the searched process's.
    const bool same = source_ != nullptr && source_->GetSelectedProcess() == pid_;
    results_.Add(news.hits, news.unreadable, same ? source_ : nullptr);
    results_.Progress(news.done, news.total);
    if (news.finished) {
        // Once the search has finished, the job is dropped and the timer stops, so Running turns
        // false and Poll returns at once until the next Start.
        results_.Finish(*news.finished);
        job_.reset();
        timer_->stop();
    }
    // Grow comes after Add, so the rows added in this poll are announced in the same pass.
    model_->Grow();
    ShowState();
}

void SearchResultDock::ShowState()
{
    progress_->setValue(results_.ProgressPermille());
    const QString status = QString::fromUtf8(results_.StatusText());
    status_->setText(status);
    status_->setToolTip(status);
    // Stop stays greyed while the job is already cancelling, so a second stop is not offered.
    stop_->setEnabled(job_ != nullptr && !job_->Cancelling());
    copy_->setEnabled(results_.Rows() > 0);
    // Saving waits for the search to end and needs a searched source.
    save_->setEnabled(!results_.Running() && source_ != nullptr);
}

void SearchResultDock::CopyRows()
{
    // The set drops duplicate rows and sorts them, so the copied text follows list order whatever
    // the order of selection.
    std::set<std::size_t> chosen;
    for (const QModelIndex& index : view_->selectionModel()->selectedRows()) {
        chosen.insert(static_cast<std::size_t>(index.row()));
    }
    std::vector<std::size_t> rows(chosen.begin(), chosen.end());
    // With nothing selected, every row from 0 to Rows()-1 is copied.
    if (rows.empty()) {
        rows.resize(results_.Rows());
        for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = i;
    }
    QApplication::clipboard()->setText(QString::fromUtf8(results_.RowsText(rows)));
}

void SearchResultDock::SaveRows()
{
    SaveTextFileAs(this, Q(ts::kSaveTitle), [this] { return results_.ListText(); });
}

void SearchResultDock::closeEvent(QCloseEvent* event)
{
    // A closed pane shows nothing more: its search stops.
    Stop();
    QDockWidget::closeEvent(event);
}

namespace {

// The process search command: the dialog with the last search and the tree's node, then the
// search in the dock.
void OpenProcessSearch(CMainFrame& frame, SearchResultDock& dock)
{
    // Without an active document there is no source to search, so the command does nothing.
    CKestreluxDoc* doc = frame.ActiveDocument();
    if (doc == nullptr) return;
    MemorySource& source = doc->CurrentSource();
    std::optional<ScopeNode> node;
    // The tree's current node is offered only when its index maps to an existing node; otherwise
    // the dialog gets no node.
    if (const CTreeMemory* tree = frame.TreePane(); tree != nullptr && tree->currentIndex().isValid()) {
        const int index = TreeItemModel::NodeOf(tree->currentIndex());
        const auto& nodes = tree->Model().nodes;
        if (index >= 0 && index < static_cast<int>(nodes.size())) node = ScopeOfNode(nodes[index], source);
    }
    // The dialog starts from the dock's last request, so each search opens with the previous one's
    // settings.
    CProcessSearchDlgWidget dialog(CProcessSearchDlg(dock.LastRequest(), std::move(node)), &frame);
    if (RunModal(dialog) != QDialog::Accepted) return;
    // The source read here is the one searched; Start records it with its selected process for
    // ShowHit.
    dock.Start(PrepareSearch(source, dialog.Logic().Request()), source);
}

}  // namespace

void ShowHit(CMainFrame& frame, const SearchResultDock& dock, int row)
{
    CKestreluxDoc* doc = frame.ActiveDocument();
    if (doc == nullptr || row < 0 || static_cast<std::size_t>(row) >= dock.Results().Rows()) return;
    MemorySource& source = doc->CurrentSource();
    // Another process (or another machine) is shown now: its addresses are not the hit's.
    if (&source != dock.SearchedSource() || source.GetSelectedProcess() != dock.SearchedProcess()) return;
    const Hit& hit = dock.Results().HitAt(static_cast<std::size_t>(row));
    const HitDisplay display = DisplayOf(hit, source);
    frame.ShowDumpAt(display.window);
    // If the dump did not move to the hit's window, nothing is coloured.
    if (doc->DumpAddress() != display.window) return;
    const DumpImage& image = source.dump.current;
    // With no image data the window is empty.
    const std::span<const std::uint8_t> window(image.data(), image.data() != nullptr ? image.length() : 0);
    CKestreluxView* view = frame.ViewPane();
    ShowHitInView(view->State(), display, PatternFromWindow(display, hit, window));
    view->SyncScrollBars();
    view->RepaintView();
}

SearchResultDock* InstallProcessSearch(CMainFrame& frame)
{
    // The frame, as parent, owns the dock, which stays hidden until Start shows it.
    auto* dock = new SearchResultDock(&frame);
    frame.addDockWidget(Qt::BottomDockWidgetArea, dock);
    dock->hide();
    frame.SetCommandHandler(cmd::kProcessSearch, [&frame, dock] { OpenProcessSearch(frame, *dock); });
    // The frame is the connection's context, so the connection goes when the frame does.
    QObject::connect(dock, &SearchResultDock::HitActivated, &frame,
                     [&frame, dock](int row) { ShowHit(frame, *dock, row); });
    return dock;
}

}  // namespace kx::search
