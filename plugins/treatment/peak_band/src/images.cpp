// Peaks on spectral images: the band data of every spectrum, the parameter images and
// "Operator.Peak".
#include <algorithm>
#include <cstring>

#include "peak.h"
#include "table_cells.h"

namespace qor::peak {

namespace {
// The first word of the info block, or 0 without a block. UpdateParamImages only compares it with
// the value seen before to notice a change.
std::int32_t Revision(IQorObject* o) {
    InfoBlock* info = nullptr;
    o->QueryInfo(&info, nullptr, nullptr, nullptr, nullptr);
    return info ? info->words[0] : 0;
}
} // namespace

// Finds or creates the band data, which has the dimensions of the data except the last. Along that
// one lie the parameters of all rows that parse, then one area per table row, then one more entry.
// Band data that already has this shape keeps its values; otherwise each spectrum starts with the
// values of the table.
HResult PeakCommander::CreateBandData(IQorObject* data, IQorTable* table, IQorObject** bandOut) {
    std::int32_t n = 0;
    const std::int32_t* sizes = nullptr;
    if (!data || Failed(Matrix(data)->GetDimensions(&n, &sizes, nullptr, 0, nullptr)) || n <= 0) return kFail;
    const std::vector<std::int32_t> dataSizes(sizes, sizes + n);
    IQorObject* parserObject = nullptr;
    HResult r = K()->FindObject("Parser", nullptr, &parserObject, nullptr, nullptr);
    if (Failed(r) || !parserObject) return Failed(r) ? r : kFail;
    IQorObject* band = nullptr;
    r = K()->FindObject("DataMatrix", "Band", &band, data, nullptr);
    if (Failed(r) || !band) return Failed(r) ? r : kFail;
    std::vector<float> vector;
    const std::int32_t rows = RowCount(table);
    Formula f;
    for (std::int32_t row = 0; row < rows; ++row) {
        std::string text;
        if (!GetText(table, row, "Formule", &text) || text.empty() ||
            !f.Parse(static_cast<IQorParser*>(parserObject), text))
            continue;
        for (const auto& name : f.names) {
            float v = 0;
            // A cell that cannot be read still takes its place as 0, or all parameters after it
            // would shift.
            if (!GetFloat(table, row, name.c_str(), &v)) v = 0;
            vector.push_back(v);
        }
    }
    // rows counts all table rows, even those without a formula. Two rows of three parameters give
    // 6 + 2 + 1 = 9 entries, with the areas at 6 and 7.
    const std::size_t length = vector.size() + static_cast<std::size_t>(rows) + 1;
    vector.resize(length, 0.0f);
    std::vector<std::int32_t> wanted = dataSizes;
    wanted.back() = static_cast<std::int32_t>(length);
    std::int32_t bn = 0;
    const std::int32_t* bsizes = nullptr;
    // The number of dimensions is compared first, because std::equal reads n entries from bsizes.
    const bool same = Succeeded(Matrix(band)->GetDimensions(&bn, &bsizes, nullptr, 0, nullptr)) && bn == n &&
                      std::equal(wanted.begin(), wanted.end(), bsizes);
    if (!same) {
        r = Matrix(band)->SetDimensions(n, wanted.data(), ELEM_FLOAT, -1);
        if (Failed(r)) return r;
        // The same vector is written to one spectrum after another until SetBlock refuses the
        // index, which marks the end.
        for (std::int64_t v = 0; Succeeded(
                 Matrix(band)->SetBlock(v, vector.data(), static_cast<std::int32_t>(length), 0, ELEM_FLOAT));
             ++v) {
        }
    }
    if (bandOut) *bandOut = band;
    return kOk;
}

// Brings the parameter images up to date one spectrum per call and asks through state to be called
// again, so a large image does not block the caller. progress_ is the next spectrum to copy; the
// images are shown or redrawn once the pass has gone through the band data.
void PeakCommander::UpdateParamImages(std::int32_t* state) {
    if (running) return;
    IHostKernel* k = K();
    IQorObject* data = nullptr;
    IQorObject* table = nullptr;
    std::int32_t id = 0;
    // The active data counts only if it has at least two dimensions and a "Peak" table. Otherwise
    // the data of the last pass is looked up again by its id, so activating something else does
    // not stop the update.
    if (Succeeded(k->GetActiveObject(&data, &id, "DataMatrix")) && data) {
        std::int32_t n = 0;
        if (Failed(Matrix(data)->GetDimensions(&n, nullptr, nullptr, 0, nullptr)) || n < 2 ||
            Failed(k->LookupObject("Table", "Peak", nullptr, &table, data, nullptr)) || !table)
            data = nullptr;
    }
    if (!data && lastData_) {
        id = lastData_;
        if (Failed(k->LookupObject("DataMatrix", nullptr, &id, &data, nullptr, nullptr))) data = nullptr;
    }
    // The stored pointer may outlive its object, so each one is checked by its id before use.
    for (Image& image : images_) {
        IQorObject* still = nullptr;
        if (image.object &&
            (Failed(k->LookupObject(nullptr, nullptr, &image.id, &still, nullptr, nullptr)) || !still))
            image.object = nullptr;
    }
    IQorObject* band = nullptr;
    table = nullptr;
    if (data) {
        k->GetObjectInfo(data, &id, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        k->LookupObject("Table", "Peak", nullptr, &table, data, nullptr);
        k->LookupObject("DataMatrix", "Band", nullptr, &band, data, nullptr);
    }
    if (!data || !table || !band) {
        images_.clear();
        return;
    }
    std::int32_t tableId = 0, bandId = 0;
    k->GetObjectInfo(table, &tableId, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    k->GetObjectInfo(band, &bandId, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    const std::int32_t info = Revision(data), tableRev = Revision(table), bandRev = Revision(band);
    // A change in the identity or revision of the data, the table or the band data makes the
    // values already copied outdated, and the pass starts again at the first spectrum.
    if (id != lastData_ || info != lastInfo_ || tableId != lastTable_ || tableRev != lastTableRev_ ||
        bandId != lastBand_ || bandRev != lastBandRev_) {
        progress_ = 0;
        lastData_ = id;
        lastInfo_ = info;
        lastTable_ = tableId;
        lastTableRev_ = tableRev;
        lastBand_ = bandId;
        lastBandRev_ = bandRev;
    }
    IQorObject* parserObject = nullptr;
    if (Failed(k->FindObject("Parser", nullptr, &parserObject, nullptr, nullptr)) || !parserObject) return;
    std::int32_t dims = 0;
    Matrix(data)->GetDimensions(&dims, nullptr, nullptr, 0, nullptr);
    // The mapped entries of the vector, each with its image.
    std::vector<std::size_t> mapped;
    std::size_t slot = 0;
    // Takes the next image slot for a mapped entry. Each call goes with one push to mapped, so
    // images_[j] belongs to mapped[j]. An image that was just created is marked fresh, to be shown
    // rather than redrawn at the end.
    auto image = [&](const std::string& title) {
        if (slot >= images_.size()) images_.push_back({});
        Image& im = images_[slot++];
        std::int32_t created = 0;
        IQorObject* made = nullptr;
        if (Succeeded(k->ExtractData(data, &made, 0, nullptr, dims - 1, nullptr, &im.id, "Param",
                                     title.c_str(), 0, nullptr, &created)) &&
            made)
            im.object = made;
        if (created) im.fresh = true;
    };
    auto* t = static_cast<IQorTable*>(table);
    const std::int32_t rows = RowCount(t);
    Formula f;
    std::size_t place = 0;
    for (std::int32_t row = 0; row < rows; ++row) {
        std::string text;
        if (!GetText(t, row, "Formule", &text) || text.empty() ||
            !f.Parse(static_cast<IQorParser*>(parserObject), text))
            continue;
        for (const auto& name : f.names) {
            if (GetFlag(t, row, (name + "Map").c_str(), false)) {
                mapped.push_back(place);
                image(name + "[" + std::to_string(row) + "]");
            }
            // Counts unmapped parameters too, since they also have a place in the vector. If only
            // the second name of row 0 is mapped, mapped holds 1.
            ++place;
        }
    }
    // The areas begin right behind the last parameter, one for each table row.
    const std::size_t parameters = place;
    for (std::int32_t row = 0; row < rows; ++row)
        if (GetFlag(t, row, "AreaMap", false)) {
            mapped.push_back(parameters + static_cast<std::size_t>(row));
            image("Area[" + std::to_string(row) + "]");
        }
    // Slots left over from parameters that are no longer mapped are dropped.
    images_.resize(slot);
    if (images_.empty()) return;
    // Set at the start of a pass and cleared at its end, so calls after a finished pass do not
    // redraw the images again.
    if (progress_ == 0) showPending_ = true;
    std::vector<float> vector;
    // Reading fails once progress_ is past the last spectrum, and that is how the end of the pass
    // is found.
    if (RowValues(band, progress_, &vector)) {
        for (std::size_t j = 0; j < mapped.size(); ++j)
            if (images_[j].object && mapped[j] < vector.size())
                Matrix(images_[j].object)->SetValue(progress_, &vector[mapped[j]], ELEM_FLOAT);
        ++progress_;
        if (state) *state |= IDLE_AGAIN_NOW;
    } else if (showPending_) {
        showPending_ = false;
        for (Image& im : images_) {
            if (!im.object) continue;
            if (im.fresh) {
                im.fresh = false;
                k->ShowObject(im.object);
            } else {
                k->UpdateObject(im.object, 0, nullptr);
            }
        }
    }
}

// Moves the peaks of spectrum *index between the image and a single spectrum. Mode 0 copies the
// image's table to the spectrum and fills it with the fitted values and areas; any other mode
// writes the parameters of the spectrum's table back into the band data.
HResult PeakOperator::ApplyTreatment(float*, std::int32_t, std::int32_t* index, IQorObject* image,
                                     std::int32_t mode, IQorObject* spectrum, Word) {
    IHostKernel* k = K();
    if (!index || !image || !spectrum) return kFail;
    IQorObject* imageTable = nullptr;
    HResult r = k->LookupObject("Table", "Peak", nullptr, &imageTable, image, nullptr);
    if (Failed(r) || !imageTable) return Failed(r) ? r : kFail;
    IQorObject* spectrumTable = nullptr;
    r = k->LookupObject("Table", "Peak", nullptr, &spectrumTable, spectrum, nullptr);
    // A missing table is an error only when writing back; mode 0 makes one by copying.
    if (mode != 0 && (Failed(r) || !spectrumTable)) return Failed(r) ? r : kFail;
    if (mode == 0) {
        r = k->CopyObjectData(imageTable, &spectrumTable, spectrum);
        if (Failed(r) || !spectrumTable) return Failed(r) ? r : kFail;
        auto* st = static_cast<IQorTable*>(spectrumTable);
        const char* name = nullptr;
        std::int32_t type = 0;
        // The names are collected before any cell is written. Clearing these flags keeps the
        // copied table from asking for parameter images; the length test leaves out a column
        // called just "Map".
        std::vector<std::string> maps;
        for (std::int32_t i = 0; Succeeded(TableGetColumn(st, i, &name, &type)); ++i)
            if (name && std::strlen(name) > 3 && os::IEndsWith(name, "Map")) maps.emplace_back(name);
        for (const auto& column : maps) {
            std::uint8_t zero = 0;
            // CELL_ALL_ROWS stands in for the row, so one call clears the whole column.
            st->SetCell(nullptr, nullptr, column.c_str(), nullptr, &zero, CELL_FLAG | CELL_ALL_ROWS);
        }
    }
    IQorObject* band = nullptr;
    r = k->LookupObject("DataMatrix", "Band", nullptr, &band, image, nullptr);
    if (Failed(r) || !band) return Failed(r) ? r : kFail;
    std::vector<float> vector;
    if (!RowValues(band, *index, &vector)) return kFail;
    IQorObject* parserObject = nullptr;
    r = k->FindObject("Parser", nullptr, &parserObject, nullptr, nullptr);
    if (Failed(r) || !parserObject) return Failed(r) ? r : kFail;
    auto* st = static_cast<IQorTable*>(spectrumTable);
    auto* it = static_cast<IQorTable*>(imageTable);
    // The rows and formulas of the image's table set the places in both directions, because the
    // band data was laid out from it. The spectrum's table is addressed by the same row numbers.
    const std::int32_t rows = RowCount(it);
    Formula f;
    std::size_t place = 0;
    for (std::int32_t row = 0; row < rows; ++row) {
        std::string text;
        if (!GetText(it, row, "Formule", &text) || text.empty() ||
            !f.Parse(static_cast<IQorParser*>(parserObject), text))
            continue;
        for (const auto& name : f.names) {
            if (place < vector.size()) {
                if (mode == 0) {
                    SetFloat(st, row, name.c_str(), vector[place]);
                } else {
                    float v = 0;
                    if (!GetFloat(st, row, name.c_str(), &v)) v = 0;
                    vector[place] = v;
                }
            }
            ++place;
        }
    }
    // Only the parameters at the front are written, so the areas stored behind them stay as they
    // are.
    if (mode != 0)
        return Matrix(band)->SetBlock(
            *index, vector.data(), static_cast<std::int32_t>(std::min(place, vector.size())), 0, ELEM_FLOAT);
    const std::int32_t spectrumRows = RowCount(st);
    for (std::int32_t row = 0; row < spectrumRows && HasColumn(st, "Area"); ++row) {
        // The areas are found from the end of the vector: with 9 entries and 2 rows, row 0 is at 9
        // - 2 - 1 + 0 = 6. The bounds test covers a spectrum table with more rows than the
        // image's.
        const std::int64_t at = static_cast<std::int64_t>(vector.size()) - rows - 1 + row;
        if (at >= 0 && static_cast<std::size_t>(at) < vector.size())
            SetFloat(st, row, "Area", vector[static_cast<std::size_t>(at)]);
    }
    return kOk;
}

} // namespace qor::peak
