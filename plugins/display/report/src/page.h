// The report page object and its view (module-internal).
#pragma once

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <string>
#include <vector>

#include "qor/ui/dc.h"
#include "qor/ui/message.h"
#include "qor/ui/print.h"
#include "report.h"

namespace qor::report {

class PageObject;

// View flags ("Mode").
inline constexpr std::uint32_t kFit = 1, kMono = 2, kSkipPrefix = 4;

// An item rectangle moved onto the page margins its edge flags name (thousandths of an inch).
RECT AdjustRect(RECT r, std::uint32_t flags, int paperWidth, int paperHeight);
// The tracker handles allowed for an item with these edge flags (255: all, and it may move).
std::uint32_t HandleMask(std::uint32_t flags);
// The title a print job gets with "Skip prefix": the text after the first ':'; false when the
// title keeps its prefix (no ':', a leading ':', or fewer than three characters after it).
bool SkipPrefix(const std::string& title, std::string* shown);
// The file dialog of the designer and the image item, through the prompt service.
int RunFilePrompt(ui::Prompt& p, QWidget* owner, const std::string& folder = {});

class CPageView : public QWidget {
public:
    CPageView(PageObject* page, QWidget* parent);

    void SetPaper(int width, int height); // thousandths of an inch; 0 is refused
    void SetZoom(double zoom);            // 0.11 or below: fit the window
    void ResetScrollSizes();
    bool OnCommand(int id);
    // Draws the page: on the screen with shadow, paper and tracker, or on a printer into `area`.
    void DrawPage(ui::DC& dc, bool printer, const RECT& area);
    ui::PrintJob Job(const std::string& name);
    // Print (preview false) or preview; the result of the print dialog or preview (0 failed).
    int Print(bool preview);
    RECT Adjusted(std::size_t i) const;
    // The tracker on the current item (window pixels) and its handle mask.
    void UpdateTracker();
    RECT ToWindow(const RECT& units) const;

    int ToPixelsX(int u, double zoom) const;
    int ToPixelsY(int u, double zoom) const;
    int FromPixelsX(int p) const;
    int FromPixelsY(int p) const;

    PageObject* page_;
    int paperW_ = 10000, paperH_ = 8000, pixW_ = 0, pixH_ = 0;
    int ppiX_ = 96, ppiY_ = 96;
    double zoom_ = 1;
    std::uint32_t flags_ = 0;
    std::vector<IQorObject*> items_;
    std::vector<RECT> rects_;
    std::size_t current_ = 1;
    std::uint32_t mask_ = 255;
    RECT tracker_{};
    CGdiDrawHelper gdi_;
    std::uint32_t drawFlags_ = AREA_PAINT_PRINT;
    char* pending_ = nullptr;
    std::string lastJobName_;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void contextMenuEvent(QContextMenuEvent*) override;

private:
    enum Drag { None, Band, Move, Resize };
    static QPoint HandlePoint(const RECT& t, int h);
    int HitHandle(QPoint p) const;
    double FitZoom() const;
    Drag drag_ = None;
    int handle_ = -1;
    QPoint from_;
    RECT band_{};
};

class PageObject : public sdk::ObjectBase<IQorWidget> {
public:
    PageObject();
    ~PageObject() override;
    HResult Create(WindowHandle parent, WindowHandle* window, Rect* rect, Word, char* pending, Word, Word,
                   Word) override;
    HResult Exchange(void* exchange) override;
    HResult Command(std::int32_t id) override;

    void Prepare();
    void Store(bool names);
    // Drops an item from the page's list (it was cut).
    void Forget(IQorObject* item);
    // Destroys the items placed in the view that the page does not hold (a cancelled designer).
    void DestroyPlaced();
    CPageView* view() const { return view_; }
    const std::vector<IQorObject*>& items() const { return items_; }
    const std::vector<std::string>& children() const { return children_; }

private:
    double zoom_ = 1.0;
    std::uint32_t sizes_[2] = {10000, 8000};
    std::vector<std::string> children_;
    std::vector<Record16> positions_;
    std::uint32_t mode_ = 0;
    std::vector<IQorObject*> items_;
    QPointer<CPageView> view_; // a window that hosts it may delete it first
};

} // namespace qor::report
