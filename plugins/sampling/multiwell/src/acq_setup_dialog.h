#pragma once
// The acquisition set-up window of the main dialog (whole run, row -1, or one list row).

#include <QPointer>
#include <QScrollArea>
#include <vector>

#include "objects.h"
#include "qor/ui/dialog.h"

namespace qor::multiwell {

class AcqSetupDialog : public ui::Dialog {
public:
    explicit AcqSetupDialog(QWidget* parent);
    ~AcqSetupDialog() override;
    // Applies the panels' set-up; for a list row the row takes the present set-up (shared with
    // the rows of an equal set-up).
    void Commit(std::uint32_t memory);
    // The dispatcher's set-up run while the window is shown (when no multi-well run is busy).
    void Begin();
    void Finish();
    std::int32_t row = -1;

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int code) override;

private:
    // Moves the groups into a scrolling area above the buttons; returns the panels' parent.
    QWidget* PanelArea();
    // The buttons at their distance from the bottom (and from the right for those on the right
    // half), the area above them.
    void Layout();
    struct Anchored {
        QPointer<QWidget> button;
        int x, y; // x < 0: from the right edge; y from the bottom edge
    };
    std::vector<Anchored> buttons_;
    QPointer<QScrollArea> area_;
};

} // namespace qor::multiwell
