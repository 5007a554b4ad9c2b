// A paint device that records what a painter draws as Windows metafile records (WMF with the
// placeable header), for DC::forMetafile. Internal to platform/ui.
#pragma once

#include <QPaintDevice>
#include <QPaintEngine>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qor::ui::detail {

class MetafileEngine;

class MetafileDevice : public QPaintDevice {
public:
    MetafileDevice(int width, int height);
    ~MetafileDevice() override;
    QPaintEngine* paintEngine() const override;
    // The whole file: placeable header, metafile header, the records, the end record.
    std::vector<std::uint8_t> Bytes() const;

protected:
    int metric(PaintDeviceMetric m) const override;

private:
    int width_, height_;
    std::unique_ptr<MetafileEngine> engine_;
};

} // namespace qor::ui::detail
