// The "Installed Components" dialog: the libraries and the other firms' files listed in a
// "Components.xml", with their versions and dates, and a text copy of both lists.
#include "qor/os/dialog_builder.h"
#include "qor/os/file.h"
#include "qor/ui/code_templates.h"
#include <QApplication>
#include <QHeaderView>
#include <QTreeWidget>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include <qor/os/paths.h>
#include <qor/os/resources.h>
#include <qor/ui/dialog.h>
#include <qor/ui/message.h>
#include <qor/ui/window.h>

namespace {

namespace res = qor::os::res;

// Shows two sorted tables read from an XML file and can write them out as text. MakeTemplate lays
// out the controls, and these ids tie them to the lookups and the command handler in the dialog
// class. When the dialog opens, OnInitDialog prepares the columns and Fill parses the file and
// adds the rows; a failure there shows a message and ends the dialog. SaveToFile reads the rows
// back from the widgets, so the text has the order shown on screen and the XML is not read again.
constexpr int kComponents = 203, kThirdParty = 204, kSaveToFile = 208, kPrintInfo = 209;

res::DialogTemplate MakeTemplate() {
    res::DialogTemplate t;
    t.id = 202;
    t.caption = "Installed Components";
    t.width = 360;
    t.height = 252; // within a 1024 x 768 screen at a font half as large again: the lists scroll
    // Adds WS_VISIBLE to the style of each control, so the callers pass just what is special to
    // theirs; cls matters for the two Custom lists.
    auto add = [&](uint32_t id, res::ControlKind kind, const char* text, res::DialogRect r,
                   uint32_t style = 0, const char* cls = "") {
        t.controls.push_back(qor::os::res::MakeControl(id, kind, text, r, style | res::WS_VISIBLE, cls));
    };
    add(res::IDOK, res::ControlKind::Button, "OK", {296, 232, 50, 14}, res::BS_DEFPUSHBUTTON);
    add(kComponents, res::ControlKind::Custom, "List1", {16, 24, 328, 90}, 0, "SysListView32");
    add(kThirdParty, res::ControlKind::Custom, "List2", {16, 132, 328, 90}, 0, "SysListView32");
    add(206, res::ControlKind::Static, "Tessaron Components", {16, 13, 76, 8});
    add(205, res::ControlKind::Static, "Third Party Components", {16, 122, 85, 8});
    add(kSaveToFile, res::ControlKind::Button, "Save To File...", {16, 232, 50, 14});
    add(kPrintInfo, res::ControlKind::Button, "Print Info", {74, 232, 50, 14});
    return t;
}
QOR_CODE_TEMPLATE(MakeTemplate);

// One entry's first three attribute values; one the entry lacks stays an empty string.
struct Row {
    std::string name, version, date;
};

class InstalledComponentsDlg : public qor::ui::Dialog {
public:
    InstalledComponentsDlg(const res::DialogTemplate* t, std::string file)
        : Dialog(t), file_(std::move(file)) {}

protected:
    bool OnInitDialog() override {
        Dialog::OnInitDialog();
        // The button is hidden because OnCommand has no case for its id.
        qor::ui::ShowWindow(GetDlgItem(kPrintInfo), false);
        for (int id : {kComponents, kThirdParty}) {
            auto* list = List(id);
            if (!list) continue;
            list->setColumnCount(3);
            list->setHeaderLabels({"Component Name", "Version", "Date"});
            // These widths are also the minimums that Fill keeps when it fits the columns to their
            // text.
            list->setColumnWidth(0, 160);
            list->setColumnWidth(1, 100);
            list->setColumnWidth(2, 240);
            list->headerItem()->setTextAlignment(1, Qt::AlignRight);
        }
        if (!Fill()) {
            qor::ui::PromptService::messageBox(nullptr, "Unable to read from Components.xml file",
                                               "Installed Components", 0x30 /* MB_ICONEXCLAMATION | MB_OK */);
            EndDialog(res::IDCANCEL);
        }
        return true;
    }

    bool OnCommand(int id, int notifyCode) override {
        if (id == kSaveToFile) {
            SaveToFile();
            return true;
        }
        return Dialog::OnCommand(id, notifyCode);
    }

private:
    // Null when the control is absent or is not a QTreeWidget, so callers must test the result.
    QTreeWidget* List(int id) const { return qobject_cast<QTreeWidget*>(GetDlgItem(id)); }

    // Collects and checks the whole document before touching a widget, so an unreadable or
    // malformed file adds no rows. A well-formed file without matching entries still succeeds and
    // leaves both lists empty.
    bool Fill() {
        std::string bytes;
        std::ifstream in(qor::os::NativePath(file_), std::ios::binary);
        if (!in) return false;
        bytes.assign(std::istreambuf_iterator<char>(in), {});
        pugi::xml_document doc;
        // pugixml drops a DOCTYPE by default; parse_doctype keeps it as a node, which the loop
        // below needs in order to refuse such a file.
        if (!doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default | pugi::parse_doctype))
            return false;
        for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling())
            if (n.type() == pugi::node_doctype) return false;
        pugi::xml_node top = doc.document_element();
        if (!top) return false;
        std::vector<Row> rows[2];
        for (pugi::xml_node e = top.first_child(); e; e = e.next_sibling()) {
            if (e.type() != pugi::node_element) continue;
            const std::string name = e.name();
            // The match is exact and case-sensitive, and only direct children of the root are
            // looked at; the root's own name is not checked.
            const int which = name == "Component" ? 0 : name == "Related-Component" ? 1 : -1;
            if (which < 0) continue; // no list for other entries
            Row r;
            int i = 0;
            // Attributes count by position, not by name: the first is the name, the second the
            // version, the third the date, and further ones are ignored. Reordering them in the
            // XML would therefore swap the columns.
            for (pugi::xml_attribute a = e.first_attribute(); a && i < 3; a = a.next_attribute(), ++i)
                (i == 0 ? r.name : i == 1 ? r.version : r.date) = a.value();
            rows[which].push_back(r);
        }
        // Index 0 goes to the upper list and 1 to the lower. Byte order puts capitals first, so
        // "Zeta" comes before "alpha".
        for (int k = 0; k < 2; ++k) {
            // Ascending by the first column, byte for byte (stable for equal names).
            std::stable_sort(rows[k].begin(), rows[k].end(),
                             [](const Row& a, const Row& b) { return a.name < b.name; });
            auto* list = List(k == 0 ? kComponents : kThirdParty);
            if (!list) return false;
            for (const Row& r : rows[k]) {
                // Constructing the item with the list as parent appends it and gives the tree
                // ownership, so nothing here deletes it.
                auto* item = new QTreeWidgetItem(list);
                item->setText(0, QString::fromStdString(r.name));
                item->setText(1, QString::fromStdString(r.version));
                item->setTextAlignment(1, Qt::AlignRight);
                item->setText(2, QString::fromStdString(r.date));
            }
            // A column narrower than its longest value grows to it (at a larger font too).
            for (int c = 0; c < list->columnCount(); ++c) {
                // Fitting to contents can also shrink a column, so the earlier width is restored
                // if it was larger: from 160, a fit of 90 goes back to 160, while a fit of 220
                // stays.
                const int given = list->columnWidth(c);
                list->resizeColumnToContents(c);
                if (list->columnWidth(c) < given) list->setColumnWidth(c, given);
            }
        }
        return true;
    }

    // Appends one three-line record per row, with CRLF line ends and a blank line after it; a null
    // list appends nothing.
    static void Block(std::string& out, QTreeWidget* list) {
        for (int i = 0; list && i < list->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* item = list->topLevelItem(i);
            out += "File Name: " + item->text(0).toStdString() + "\r\n";
            out += "Version:   " + item->text(1).toStdString() + "\r\n";
            out += "Date:      " + item->text(2).toStdString() + "\r\n\r\n";
        }
    }

    void SaveToFile() {
        qor::ui::Prompt p;
        p.kind = qor::ui::Prompt::FileSave;
        p.caption = "Save As";
        p.text = "Text Files(txt) (*.txt)";
        // Starts as the proposed file name and is read again after the prompt has run.
        p.path = "Components Info.txt";
        const int answer = qor::ui::PromptService::run(p, [] { return int(res::IDCANCEL); });
        if (answer != res::IDOK || p.path.empty()) return; // a cancelled save writes nothing
        std::string path = qor::os::NativePath(p.path);
        // Only the part after the last slash is searched, so a dot in a folder name does not
        // count: "/a.b/list" becomes "/a.b/list.txt", while "list.dat" is kept. Without a slash,
        // npos + 1 wraps to 0 and the whole string is searched.
        if (path.find('.', path.find_last_of('/') + 1) == std::string::npos) path += ".txt";
        std::string out = "Installed Tessaron Components\r\n";
        Block(out, List(kComponents));
        out += "\r\n\r\n\r\nInstalled Third Party Components\r\n";
        Block(out, List(kThirdParty));
        // An error code tests true only when it holds an error, so a successful save shows no
        // message.
        if (const std::error_code ec = qor::os::WriteFileAtomic(path, out))
            qor::ui::PromptService::messageBox(nullptr,
                                               "Cannot save " + path + ": " + qor::os::WriteErrorText(ec),
                                               "Save As", 0x30 /* MB_ICONEXCLAMATION | MB_OK */);
    }

    std::string file_;
};

} // namespace

// Shows the dialog modally for a components file; returns the dialog's result.
extern "C" __attribute__((visibility("default"))) int ZQShowInstalledComponents(const char* componentsFile) {
    // The cast also gives null for a plain QCoreApplication, which cannot show widgets.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return -1; // no UI application runs
    // Static because the dialog is given a pointer to it; it is built on the first call and reused
    // by later ones.
    static const res::DialogTemplate kTemplate = MakeTemplate();
    // A std::string must not be built from a null pointer, so null becomes an empty path.
    InstalledComponentsDlg dlg(&kTemplate, componentsFile ? componentsFile : "");
    return dlg.DoModal();
}
