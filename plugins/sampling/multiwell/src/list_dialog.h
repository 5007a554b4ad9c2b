/*
 * The dialog holds its table model by value, so the reference from Model() is good for the
 * dialog's lifetime and no longer. A table editor drives the model through calls for size,
 * columns, cells and commands, while the dialog handles its own buttons and timer and offers
 * Refresh to callers outside it.
 */
#pragma once
// The "List of Points" window and the table model the table editor shows it through.

#include <string>

#include "objects.h"
#include "qor/dataobject/kinds.h"
#include "qor/ui/dialog.h"

namespace qor::multiwell {

class MapListTableModel : public IQorTableModel {
public:
    HResult GetSize(std::int32_t* rows, std::int32_t* columns) override;
    HResult GetCommandName(std::int32_t* style, const char** text, std::int32_t index) override;
    HResult GetColumn(std::int32_t column, const char** title, std::int32_t* type,
                      std::int32_t* flags) override;
    HResult GetCell(std::int32_t row, std::int32_t column, void* value, std::int32_t* flags) override;
    HResult Command(std::int32_t command, std::int32_t row, Word ignored, std::int32_t* changed) override;
    HResult SetCell(std::int32_t row, std::int32_t column, const void* value) override;
    HResult SetCellText(const char* const* text, std::int32_t row, std::int32_t column,
                        std::int32_t* changed) override;

private:
    // Members rather than locals, so that a const char* handed out still points to live storage
    // after the call has returned.
    std::string text1_, text2_; // the texts handed out
};

class ListDialog : public ui::Dialog {
public:
    explicit ListDialog(QWidget* parent);
    void Refresh();
    MapListTableModel& Model() { return model_; }

protected:
    bool OnInitDialog() override;
    void DoDataExchange(ui::DataExchange& dx) override;
    bool OnCommand(int id, int code) override;
    void OnTimer(int id) override;

private:
    MapListTableModel model_;
};

} // namespace qor::multiwell
