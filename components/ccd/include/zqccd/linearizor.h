// CZQLinearizor: the grating equation that turns CCD pixel positions into wavelengths for one
// spectrograph set-up (groove density, tilt, included angle, focal length, order, direction) and
// one detector (pixel width, centre pixel, number of pixels).
#pragma once

#include <cstdint>
#include <map>

class CZQLinearizor {
public:
    virtual ~CZQLinearizor() = default;

    void SetGeometry(double tilt, double included, double density, double focal, long order, long direction);
    void SetDetector(double pixelWidth, double centrePixel, long numPixels);
    // The wavelength (nm) at `pixel` for the centre wavelength `centre` (nm), truncated toward zero
    // to three decimals. Returns 0; -1 (wavelength untouched) when the set-up has no real solution
    // (order or density 0, |x| >= 1, a result that is not a number).
    int Wavelength(long pixel, double centre, double* wavelength) const;
    // Fills axis[0..numPixels-1]; 0 when the axis is monotonic at either end (axis[0] or the last
    // value is the maximum), -1 otherwise or when the set-up has no solution.
    int ComputeAxis(double centre, std::map<long, double>* axis, double* minimum, double* maximum) const;

    bool Valid() const;
    long NumPixels() const { return m_numPixels; }

private:
    long m_direction = 1;
    double m_tilt = 0;
    double m_pixelWidth = 0;
    double m_centrePixel = 0;
    double m_included = 0;
    long m_order = 0;
    double m_density = 0;
    double m_focal = 0;
    long m_numPixels = 0;
};
