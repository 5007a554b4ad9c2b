#pragma once
// The audit trail window ("User" menu, "Audit trail"): the trail's rows with their times in
// local time and offset, and the menu command "Verify chain", which names the first row where
// the hash chain breaks. Reading waits at most a short time for another process's lock and
// shows at most the last kShownRows rows; the verification runs on a thread of its own.

#include <QWidget>
#include <string>
#include <thread>

class QAction;
class QLabel;
class QTableWidget;

namespace qor::cfr {

class AuditWindow final : public QWidget {
public:
    static constexpr int kShownRows = 5000;

    explicit AuditWindow(std::string databasePath);
    ~AuditWindow() override;

    void Refresh();
    void Verify();
    QAction* VerifyAction() const { return verify_; }
    QString StatusText() const;

private:
    std::string path_;
    QTableWidget* table_ = nullptr;
    QLabel* status_ = nullptr;
    QAction* verify_ = nullptr;
    std::thread verifier_;
};

} // namespace qor::cfr
