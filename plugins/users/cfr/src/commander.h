#pragma once
// "Commander.CFR": the user list, the log-in at start-up and from the menu, adding, deleting
// and listing users, signing data objects, and the enabling of the "User" menu.

#include <memory>
#include <string>
#include <vector>

#include "qor/sdk/object_base.h"
#include "users.h"

namespace qor::cfr {

class AuditWindow;

class CfrCommander final : public sdk::CommanderBase {
public:
    CfrCommander();
    ~CfrCommander() override;
    HResult Init() override;
    HResult OnCommand(std::int32_t command, const char** text) override;
    HResult OnUpdateCommand(std::int32_t command, ICmdUi* ui, std::int32_t* state) override;

    // The steps behind the commands (public for the module's tests through the kernel).
    bool Login();
    bool AddUser();
    void DeleteUser();
    void ListUsers();
    HResult Sign();
    // Shows the audit trail window (made once, kept until the commander goes).
    AuditWindow* ShowAuditTrail();

private:
    std::vector<User> ReadUsers();
    bool WriteUsers(const std::vector<User>& users);
    void Audit(const std::string& typedUser, const char* result);
    // The logged-in user's record in a freshly read list (found by name); -1 when gone.
    int Current(const std::vector<User>& users) const;

public:
    // A module message (100-108) in an OK/Cancel box.
    void Report(int id, const std::string& arg = {});

private:
    std::string user_; // the logged-in user's name; empty before the first log-in
    int level_ = -1;   // that user's level index; -1 nobody
    std::unique_ptr<AuditWindow> auditWindow_;
};

// Where the copy of a user's signature image lives: "<data root>/Signatures/<escaped name>.bmp".
std::string SignatureCopyPath(const std::string& userName);

} // namespace qor::cfr
