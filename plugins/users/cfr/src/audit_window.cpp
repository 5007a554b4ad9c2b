// The audit trail window.

#include "audit_window.h"

#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "audit_store.h"
#include "qor/db/db.h"
#include "qor/ui/app.h"
#include "qor/ui/code_templates.h"

namespace qor::cfr {

namespace {

// Shows the audit trail database in a read-only table and checks its hash chain on request.
// Refresh opens the file anew for each reading, builds its SELECT from the columns found there and
// fills the table with the newest rows. Verify hands the path to a worker thread, which touches no
// widget itself but posts its verdict back to the GUI thread. The enabled state of the Verify
// action doubles as the busy flag between the two, so it is read and changed on the GUI thread
// alone.
QString Text(const db::Value& v) {
    if (auto* s = std::get_if<std::string>(&v)) return QString::fromStdString(*s);
    if (auto* i = std::get_if<std::int64_t>(&v)) return QString::number(*i);
    if (auto* d = std::get_if<double>(&v)) return QString::number(*d, 'g', 15);
    return {};
}

} // namespace

QOR_CODE_WINDOW("audit-trail", "Audit trail");

AuditWindow::AuditWindow(std::string databasePath) : path_(std::move(databasePath)) {
    setObjectName("AuditTrailWindow");
    ui::MarkCodeWindow(this, "audit-trail");
    setWindowTitle("Audit trail");
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QMenuBar(this);
    QMenu* menu = bar->addMenu("&Trail");
    verify_ = menu->addAction("&Verify chain");
    QAction* refresh = menu->addAction("&Refresh");
    menu->addSeparator();
    QAction* close = menu->addAction("&Close");
    layout->setMenuBar(bar);
    table_ = new QTableWidget(this);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->setVisible(false);
    layout->addWidget(table_);
    status_ = new QLabel(this);
    status_->setWordWrap(true);
    layout->addWidget(status_);
    connect(verify_, &QAction::triggered, this, [this] { Verify(); });
    connect(refresh, &QAction::triggered, this, [this] { Refresh(); });
    connect(close, &QAction::triggered, this, [this] { this->close(); });
    resize(900, 480);
    // Comes last because Refresh writes to both table_ and status_, which must exist by then.
    Refresh();
}

AuditWindow::~AuditWindow() {
    // Waits for a running verification to finish, since destroying a joinable std::thread ends the
    // process. A verdict posted meanwhile finds its QPointer null and is dropped.
    if (verifier_.joinable()) verifier_.join();
}

QString AuditWindow::StatusText() const {
    return status_->text();
}

void AuditWindow::Refresh() {
    table_->clear();
    // clear() empties cells and headers but keeps the row count, so the rows are removed
    // separately; an early return below then leaves no blank rows behind.
    table_->setRowCount(0);
    std::string error;
    auto db = db::Database::Open(path_, db::Database::OpenMode::ReadOnly, &error, 100);
    if (!db) {
        status_->setText(QString::fromStdString("The audit trail cannot be read: " + error));
        return;
    }
    // Shown: the row's place, its local time and every column but those the trail keeps itself.
    std::vector<std::string> shown;
    for (const db::Column& c : db->Columns(kAuditTable))
        if (!IsTrailColumn(c.name) && c.name != kAuditPlaceholder) shown.push_back(c.name);
    bool hasOffset = false;
    for (const db::Column& c : db->Columns(kAuditTable))
        hasOffset = hasOffset || c.name == kColumnOffset;
    const std::int64_t total = db->RowCount(kAuditTable).value_or(0);
    // Number of older rows to skip. With 5200 rows and kShownRows at 5000, first is 200 and the
    // "Row" column runs from 201 to 5200; with 40 rows it is 0.
    const std::int64_t first = std::max<std::int64_t>(0, total - kShownRows);
    std::string sql = "SELECT ";
    // Result column 0 is always the time offset, or NULL in a file without that column, so
    // shown[i] sits at i + 1 in the result as well as in the table.
    sql += hasOffset ? db::QuoteIdentifier(kColumnOffset) : std::string("NULL");
    for (const std::string& c : shown)
        sql += ", " + db::QuoteIdentifier(c);
    sql += " FROM " + db::QuoteIdentifier(kAuditTable) + " ORDER BY rowid LIMIT ?1 OFFSET ?2";
    auto st = db->Prepare(sql);
    QStringList headers{"Row"};
    for (const std::string& c : shown)
        headers << QString::fromStdString(c);
    table_->setColumnCount(headers.size());
    table_->setHorizontalHeaderLabels(headers);
    if (!st || !st->Bind(1, static_cast<std::int64_t>(kShownRows)) || !st->Bind(2, first)) {
        status_->setText(QString::fromStdString("The audit trail cannot be read: " + db->LastError()));
        return;
    }
    int r = 0;
    while (st->Step() && r < kShownRows) {
        table_->insertRow(r);
        table_->setItem(r, 0, new QTableWidgetItem(QString::number(first + r + 1)));
        const db::Value offset = st->Get(0);
        for (std::size_t i = 0; i < shown.size(); ++i) {
            const db::Value v = st->Get(static_cast<int>(i + 1));
            QString text = Text(v);
            // Only "Date" is converted, with the offset of its own row; a NULL offset is passed on
            // as empty text.
            if (shown[i] == "Date")
                text =
                    QString::fromStdString(DisplayAuditTime(text.toStdString(), Text(offset).toStdString()));
            table_->setItem(r, static_cast<int>(i + 1), new QTableWidgetItem(text));
        }
        ++r;
    }
    table_->resizeColumnsToContents();
    QString text = QString("%1 rows").arg(total);
    if (first > 0) text += QString(", the last %1 shown").arg(kShownRows);
    status_->setText(text + ".");
}

void AuditWindow::Verify() {
    // A joinable thread with the action disabled is still working; with the action enabled it has
    // already posted its verdict, so the join is brief. It is needed because assigning to a
    // joinable std::thread ends the process.
    if (verifier_.joinable()) {
        if (!verify_->isEnabled()) return; // one verification at a time
        verifier_.join();
    }
    verify_->setEnabled(false);
    status_->setText("Verifying the audit trail...");
    QPointer<AuditWindow> self(this);
    // The thread gets its own copy of the path and reaches the window only through self, which is
    // tested on the GUI thread, where the window is also destroyed.
    verifier_ = std::thread([path = path_, self] {
        const AuditVerdict verdict = VerifyAuditTrail(path);
        ui::UiApp::postToGuiThread([self, verdict] {
            if (!self) return;
            self->status_->setText(QString::fromStdString(verdict.text));
            self->verify_->setEnabled(true);
        });
    });
}

} // namespace qor::cfr
