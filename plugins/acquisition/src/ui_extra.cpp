// The "Extra images" dialog of "Source.Sensor": which extra-data sources each map records,
// and the raster settings of the quick X/Y/Z scan.

#include <QWidget>

#include <memory>

#include "ui_common.h"

namespace qor::acq {

using namespace uidetail;

namespace {

enum : int {
  kValue = 1700,       // 1700..1704: record with the map ("Mode" bit i)
  kImage = 1710,       // 1710..1714: include in the raster scan ("Mode" bit 7 + i)
  kExpoLabel = 1720, kExpo, kExpoX, kExpoFactor,
  kAxis = 1730,        // 1730..1732: X, Y, Z
  kFrom = 1740,        // 1740..1742
  kTo = 1750,          // 1750..1752
  kSize = 1760,        // 1760..1762
  kRun = 1770, kSourcesGroup, kImageGroup,
};

res::DialogTemplate ExtraTemplate() {
  Template t(6033, "ExtraImages", "Extra images", 220, 196);
  t.Add(res::ControlKind::GroupBox, kSourcesGroup, "Sources", 4, 4, 150, 84);
  t.Label("Map   Image", 100, 12, 50);
  for (int i = 0; i < 5; ++i) {
    const std::string caption = "Value" + std::to_string(i + 1);
    t.Add(res::ControlKind::CheckBox, static_cast<std::uint32_t>(kValue + i), caption.c_str(), 10, 24 + 12 * i, 88, 10,
          res::WS_TABSTOP);
    t.Add(res::ControlKind::CheckBox, static_cast<std::uint32_t>(kImage + i), "", 124, 24 + 12 * i, 12, 10,
          res::WS_TABSTOP);
  }
  t.Add(res::ControlKind::Static, kExpoLabel, "Exposure time", 10, 92, 56, 10);
  t.Edit(kExpo, 68, 90, 36);
  t.Add(res::ControlKind::Static, kExpoX, "x", 108, 92, 8, 10);
  t.Edit(kExpoFactor, 118, 90, 30);
  t.Add(res::ControlKind::GroupBox, kImageGroup, "Image", 4, 106, 150, 86);
  t.Label("From", 40, 116, 30).Label("To", 76, 116, 30).Label("Size", 112, 116, 30);
  const char* axes[] = {"X", "Y", "Z"};
  for (int i = 0; i < 3; ++i) {
    const int y = 128 + 16 * i;
    t.Check(static_cast<std::uint32_t>(kAxis + i), axes[i], 10, y + 2, 26);
    t.Edit(static_cast<std::uint32_t>(kFrom + i), 40, y, 32);
    t.Edit(static_cast<std::uint32_t>(kTo + i), 76, y, 32);
    t.Edit(static_cast<std::uint32_t>(kSize + i), 112, y, 32);
  }
  t.Button(kRun, "Image", 160, 128, 54);
  t.Button(res::IDCANCEL, "Close", 160, 8, 54);
  t.Button(res::IDHELP, "Help", 160, 26, 54);
  return t.t;
}

class ExtraImagesDialog : public PlacedDialog {
public:
  ExtraImagesDialog(const res::DialogTemplate* t, SensorSource& s)
      : PlacedDialog(t, "ExtraImages", "Extra images"), s_(s) {}

  bool OnCommand(int id, int code) override {
    if (code == ui::BN_CLICKED && id >= kAxis && id < kAxis + 3) {
      EnableAxes();
      return true;
    }
    if (code == ui::BN_CLICKED && id == kRun) {
      UpdateData(true); // the raster scan reads the stored settings
      return true;
    }
    if (id == static_cast<int>(res::IDCANCEL)) {
      if (window()) window()->hide();
      return true;
    }
    return PlacedDialog::OnCommand(id, code);
  }

protected:
  bool OnInitDialog() override {
    QWidget* w = window();
    // The available sources in registration order.
    const std::uint32_t mode = s_.mode;
    s_.mode = 0xFFFFFFFFu;
    s_.Select(1);
    const std::vector<SensorSource::Selected> all = s_.selected();
    s_.mode = mode;
    s_.Select(1);
    count_ = static_cast<int>(std::min<std::size_t>(all.size(), 5));
    bool exposure = false;
    for (int i = 0; i < 5; ++i) {
      const bool on = i < count_;
      Show(w, kValue + i, on), Show(w, kImage + i, on);
      if (!on) continue;
      ui::SetDlgItemText(w, kValue + i, all[static_cast<std::size_t>(i)].title);
      std::uint32_t status = 0;
      K()->GetMotorPosition(all[static_cast<std::size_t>(i)].name.c_str(), nullptr, nullptr, nullptr, 0, nullptr,
                            nullptr, nullptr, &status, 0, nullptr);
      if (status & 0x10000000) exposure = true;
    }
    for (int id : {static_cast<int>(kExpoLabel), static_cast<int>(kExpo), static_cast<int>(kExpoX),
                   static_cast<int>(kExpoFactor)})
      Show(w, id, exposure);
    const bool ok = PlacedDialog::OnInitDialog();
    EnableAxes();
    return ok;
  }

  void DoDataExchange(ui::DataExchange& dx) override {
    std::uint32_t mode = s_.mode;
    for (int i = 0; i < count_; ++i) {
      bool map = mode & (1u << i), image = mode & (1u << (7 + i));
      dx.Check(kValue + i, map);
      dx.Check(kImage + i, image);
      mode = map ? (mode | (1u << i)) : (mode & ~(1u << i));
      mode = image ? (mode | (1u << (7 + i))) : (mode & ~(1u << (7 + i)));
    }
    double expo[2] = {s_.expo[0], s_.expo[1]};
    dx.Text(kExpo, expo[0]);
    dx.Text(kExpoFactor, expo[1]);
    std::uint32_t sizes[4] = {s_.sizes[0], s_.sizes[1], s_.sizes[2], s_.sizes[3]};
    float limits[6];
    std::copy(std::begin(s_.limits), std::end(s_.limits), limits);
    for (int i = 0; i < 3; ++i) {
      bool on = sizes[3] & (1u << i);
      dx.Check(kAxis + i, on);
      sizes[3] = on ? (sizes[3] | (1u << i)) : (sizes[3] & ~(1u << i));
      dx.Text(kFrom + i, limits[2 * i]);
      dx.Text(kTo + i, limits[2 * i + 1]);
      long n = sizes[i];
      dx.Text(kSize + i, n);
      if (on) dx.MinMax(kSize + i, n, 2L, 65536L);
      if (dx.failed()) return;
      sizes[i] = static_cast<std::uint32_t>(std::max(n, 0L));
    }
    if (!dx.saving() || dx.failed()) return;
    s_.mode = mode;
    s_.expo[0] = expo[0], s_.expo[1] = expo[1];
    std::copy(std::begin(sizes), std::end(sizes), s_.sizes);
    std::copy(std::begin(limits), std::end(limits), s_.limits);
  }

private:
  void EnableAxes() {
    QWidget* w = window();
    bool any = false;
    for (int i = 0; i < 3; ++i) {
      const bool on = ui::IsDlgButtonChecked(w, kAxis + i) == 1;
      any = any || on;
      Enable(w, kFrom + i, on), Enable(w, kTo + i, on), Enable(w, kSize + i, on);
    }
    Enable(w, kRun, any);
  }
  SensorSource& s_;
  int count_ = 0;
};

struct ExtraState {
  SensorSource* source = nullptr;
  std::unique_ptr<ExtraImagesDialog> dialog;
};
ExtraState& Extra() {
  static ExtraState s;
  return s;
}

} // namespace

int ShowExtraImagesDialog(SensorSource& source) {
  if (!UiAvailable()) return -1;
  static const res::DialogTemplate t = ExtraTemplate();
  ExtraState& e = Extra();
  if (e.dialog && e.source == &source && e.dialog->window()) {
    e.dialog->UpdateData(false);
    e.dialog->window()->show();
    e.dialog->window()->raise();
    return static_cast<int>(res::IDOK);
  }
  if (e.dialog && e.dialog->window()) e.dialog->DestroyWindow();
  e.dialog = std::make_unique<ExtraImagesDialog>(&t, source);
  e.source = &source;
  if (!e.dialog->Create(true)) {
    e.dialog.reset();
    e.source = nullptr;
    return -1;
  }
  return static_cast<int>(res::IDOK);
}

void CloseExtraImagesDialog() {
  ExtraState& e = Extra();
  if (e.dialog && e.dialog->window()) e.dialog->DestroyWindow();
  e.dialog.reset();
  e.source = nullptr;
}

WindowHandle ExtraImagesWindow() {
  ExtraState& e = Extra();
  return e.dialog && e.dialog->window() && e.dialog->window()->isVisible() ? ui::toHandle(e.dialog->window()) : nullptr;
}

} // namespace qor::acq
