// QorCFR: the module's resources and object creator.

#include "audit_table.h"
#include "cfr_ids.h"
#include "commander.h"
#include "qor/os/resources.h"
#include "qor/sdk/object_base.h"
#include "signature.h"

using namespace qor::os::res;

// Strings 100 to 108 are addressed by number: CheckNewUser in users.cpp returns 100 to 103, 105
// and 107 as its result, so a text may be reworded but not renumbered. The <%s> in 100, 106 and
// 108 takes an argument. Menu ids do not follow the order on screen: Sign is 3 but stands below
// List of users, which is 5. SignaturePainter::Draw loads the bitmaps by the names Sign1 to Sign3.
QOR_MODULE_RESOURCES({
    .strings = {{1, "CFR"},
                {100, "The user <%s> already exist."},
                {101, "Password length must be between 3 and 32 characters."},
                {102, "Password must include only letters and numbers."},
                {103, "Password not confirmed."},
                {104, "The user name or the password is wrong."},
                {105, "User name length must be between 3 and 32 characters."},
                {106, "Could not remove user <%s>"},
                {107, "User name must include only letters and numbers."},
                {108, "Can not load <%s> image."},
                {2000, "Pool.Init\nCommander.CFR\n-200"},
                {2001, "MainMenu\nUser"},
                {2002, "Area.All\nPainter.Signature"}},
    .menus = {{.id = 101,
               .name = "MAINMENU.USER.MENU0",
               .items = {Item(1, "Login"), Item(2, "Add user"), Item(4, "Del user"), Item(5, "List of users"),
                         Separator(), Item(3, "Sign"), Separator(), Item(6, "Audit trail")}}},
    .bitmaps = {{0, "Sign1", "res/sign1.bmp"}, {0, "Sign2", "res/sign2.bmp"}, {0, "Sign3", "res/sign3.bmp"}},
    .dialogs = qor::cfr::DialogTemplates(),
})

namespace {
// Commander.CFR and Painter.Signature also stand in strings 2000 and 2002, so a new spelling has
// to go into both places.
const qor::sdk::CreatorEntry kObjects[] = {
    {"Commander.CFR", &qor::sdk::Make<qor::cfr::CfrCommander>},
    {"Table.DataBase", &qor::sdk::Make<qor::cfr::AuditTable>},
    {"Painter.Signature", &qor::sdk::Make<qor::cfr::SignaturePainter>},
};
} // namespace

QOR_DEFINE_OBJECT_CREATOR(kObjects)
