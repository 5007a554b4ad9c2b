#pragma once
// The kind interfaces of plug-in objects. The kind word of an object name (the part before
// the first '.') tells which interface the object carries. Slots 0 to 7 are IQorObject; each
// kind adds its slots from 8 in the order below and ends with its virtual destructor.
// Unnamed words are `Word` (pointer-sized); their meaning belongs to the kinds that use them.
// Threads: slots run on the kernel's thread; another thread calls them only holding the kernel lock.

#include <string>
#include <vector>

#include "qor/object.h"

namespace qor {

// Trigger phases (second argument of IQorTrigger::Go).
enum TriggerPhase : std::int32_t {
    QorI_TRIG_BEFORE = 0,
    QorI_TRIG_AFTER = 1,
    QorI_TRIG_CREATE_DATA = 2,
    QorI_TRIG_UPDATE_DATA = 3,
    QorI_TRIG_LAST_DATA = 4,
    QorI_TRIG_AFTER_DARK = 5,
    QorI_TRIG_FLEET_LINE = 6, // a fast scanning line starts (sent to "Trigger.Autofocus" alone)
};

// Bits of the commander idle-hook state word (OnUpdateCommand(-1, 0, &state)).
using IdleHookState = std::int32_t;
inline constexpr std::int32_t IDLE_KEEP = 0x1;      // keep idling
inline constexpr std::int32_t IDLE_AGAIN_NOW = 0x2; // call again at once
inline constexpr std::int32_t IDLE_SLEEP = 0x8;     // sleep 200 ms when nothing else is to do

// Controller status bits (GetStep statuses) and controller flag bits (GetStep flags).
using ControllerBits = std::uint32_t;
inline constexpr std::uint32_t CTRL_STATUS_MOVING = 0x1;
inline constexpr std::uint32_t CTRL_STATUS_NEEDS_REFERENCE = 0x2;
inline constexpr std::uint32_t CTRL_FLAG_FIXED = 0x1;         // the channel cannot be moved
inline constexpr std::uint32_t CTRL_FLAG_REFERENCE_LOW = 0x8; // reference by a move towards the lower end
inline constexpr std::uint32_t CTRL_FLAG_COUPLED = 0x1000000; // one of the coupled spectrometer pair
inline constexpr std::uint32_t CTRL_FLAG_TELL_TARGETS =
    0x4000000; // Reserved27 is told every target before the move
inline constexpr std::uint32_t CTRL_FLAG_WAIT_IDLE = 0x20000000; // a move must end before the next one starts

class IQorCommander : public IQorObject {
public:
    virtual HResult Notify(IQorObject* object, std::int32_t code, Word value) = 0; // 8
    virtual HResult ApplyTreatment(void* values, std::int32_t count, Word w3, Word w4, Word w5,
                                   IQorObject* data, std::int32_t function) = 0; // 9
    virtual HResult GetTreatmentText(Word w1, Word w2, Word w3, Word w4, Word w5, const char** operation,
                                     const char** parameter) = 0; // 10
    virtual HResult EndTreatment(Word w) = 0;                     // 11
    virtual HResult GetItem(std::int32_t index, const char* container, const char** text,
                            const char** tooltip, Word w, BitmapHandle* bitmap) = 0; // 12
    virtual HResult CreateWidget(std::int32_t index, const char* container, WindowHandle parent,
                                 WindowHandle* child) = 0; // 13
    // 14: a command of the module's block arrives as its index 0..63 with text 0; frame ids
    // 57600..57671 with the full id and a text pointer the commander may set (a file name).
    virtual HResult OnCommand(std::int32_t command, const char** text) = 0;
    // 15: command state; with index -1 and no command-state object it is the idle hook, where
    // state returns IDLE_KEEP, IDLE_AGAIN_NOW and IDLE_SLEEP. Write 4 when the state was set.
    virtual HResult OnUpdateCommand(std::int32_t command, ICmdUi* ui, std::int32_t* state) = 0;
    virtual HResult GetTreatment(const char* name, std::int32_t* function, IQorObject* sink) = 0; // 16
    virtual HResult Exec(const char* command, Word a1, Word a2, Word a3) = 0;                     // 17
    virtual ~IQorCommander() = default;                                                           // 18
};

// The lists of IQorCommander::Exec("ExtraTemplate1", 0, &mode, &lists): the motors an
// acquisition template may record, as parallel names, values and kinds.
struct ExecTemplateLists {
    std::vector<std::string>* names = nullptr;
    std::vector<double>* values = nullptr;
    std::vector<std::int32_t>* kinds = nullptr;
};

class IQorController : public IQorObject {
public:
    // 8: E_FAIL past the last channel; limits in steps.
    virtual HResult GetInfo(std::int32_t channel, const char** name, const char** unit, double* lower,
                            double* upper, Word w6, Word w7) = 0;
    // 9
    [[nodiscard]] virtual HResult GetStep(const std::int32_t* channels, double* steps,
                                          std::uint32_t* statuses, std::int32_t count, double* backlash,
                                          std::uint32_t* flags) = 0;
    [[nodiscard]] virtual HResult Go(const std::int32_t* channels, const double* targets,
                                     std::int32_t count) = 0;                                          // 10
    [[nodiscard]] virtual HResult Calibrate(std::int32_t channel, Word w2, Word w3) = 0;               // 11
    virtual HResult StepToValue(std::int32_t channel, double step, double* value) = 0;                 // 12
    virtual HResult ValueToStep(std::int32_t channel, double* step, double value) = 0;                 // 13
    virtual HResult ValueToIndex(std::int32_t channel, double value, std::int32_t* position) = 0;      // 14
    virtual HResult IndexToValue(std::int32_t channel, std::int32_t position, double* value) = 0;      // 15
    virtual HResult StepToString(std::int32_t channel, double step, const char** text) = 0;            // 16
    virtual HResult Reserved17(Word w1, Word w2, Word w3) = 0;                                         // 17
    virtual HResult IndexToString(std::int32_t channel, std::int32_t position, const char** text) = 0; // 18
    // 19: the position of the channel whose name equals `text` (as IndexToString gives it).
    virtual HResult StringToIndex(std::int32_t channel, std::int32_t* position, const char* text) = 0;
    virtual HResult StepToIndex(std::int32_t channel, double step, std::int32_t* position) = 0;    // 20
    virtual HResult IndexToStep(std::int32_t channel, double* step, std::int32_t position) = 0;    // 21
    [[nodiscard]] virtual HResult Stop(const std::int32_t* channels, std::int32_t count) = 0;      // 22
    virtual HResult SetSpeed(std::int32_t channel, double* speed, Word w3, std::int32_t mode) = 0; // 23
    virtual HResult Reserved24(Word w1, Word w2, Word w3, Word w4) = 0;                            // 24
    virtual HResult GetKf(Word w1, Word w2, Word w3, Word w4) = 0;                                 // 25
    virtual HResult SetKf(Word w1, Word w2, Word w3, Word w4) = 0;                                 // 26
    [[nodiscard]] virtual HResult Reserved27(const std::int32_t* channels, const double* targets,
                                             std::int32_t count,
                                             std::uint32_t moveFlags) = 0; // 27
    virtual HResult GetValue(Word w1, Word w2, Word w3, Word w4) = 0;      // 28
    [[nodiscard]] virtual HResult SyncMove(std::int32_t channel, std::int32_t mode, const char* name,
                                           void* value) = 0; // 29
    virtual ~IQorController() = default;                     // 30
};

// Controllers of the legacy motor driver add five pass-through slots after the destructor.
// Addresses are motor numbers on the electronics; `kind` is "Step", "DC" or "Solenoid"
// (compared exactly). Every out-pointer may be null.
class IQorLegacyMotorController : public IQorController {
public:
    [[nodiscard]] virtual HResult GetMotorStatus(std::int32_t address, const char* kind, const char* unused,
                                                 double* position, std::int32_t* status,
                                                 std::int32_t* limit) = 0;                            // 31
    [[nodiscard]] virtual HResult StopMotor(const std::uint32_t* addresses, std::uint32_t count) = 0; // 32
    [[nodiscard]] virtual HResult MoveToStepPosition(std::int32_t address, std::int32_t acceleration,
                                                     std::int32_t speed, std::int32_t fourth,
                                                     std::int32_t fifth, const double* target,
                                                     const char* kind) = 0;     // 33
    virtual HResult SetMotorPosition(std::int32_t address, float position) = 0; // 34
    [[nodiscard]] virtual HResult MoveToLimitPosition(std::int32_t address, std::int32_t acceleration,
                                                      std::int32_t speed, std::int32_t limit,
                                                      const char* kind) = 0; // 35
};

class IQorDetector : public IQorObject {
public:
    virtual HResult GetDetectorInfo(std::int32_t* columns, std::int32_t* rows, double* pixelWidth,
                                    std::uint32_t* flags) = 0; // 8
    virtual HResult Start(const void* windows, std::int32_t count, std::int32_t dark,
                          double exposure) = 0; // 9
    virtual HResult GetData(const void* windows, std::int32_t flag, std::int32_t* sizes, std::int32_t* type,
                            void** data, std::int32_t* firstColumn, std::int32_t* lastColumn, Word w8,
                            double* offset,
                            std::uint32_t* state) = 0;                                           // 10
    virtual HResult GetStatus(std::uint32_t* busy) = 0;                                          // 11
    virtual HResult Stop() = 0;                                                                  // 12
    virtual HResult SetShutter(std::int32_t state) = 0;                                          // 13
    virtual HResult GetSensorInfo(const char* name, void* value, std::int32_t* type) = 0;        // 14
    virtual HResult Configure(const char* name, void* value, std::int32_t type) = 0;             // 15
    virtual HResult GetUnits(Word w1, Word w2, Word w3, Word w4, Word w5, Word w6, Word w7) = 0; // 16
    virtual HResult Reserved17(std::int32_t phase, std::uint32_t mode, IQorObject* data) = 0;    // 17
    virtual ~IQorDetector() = default;                                                           // 18
};

class IQorProcess : public IQorObject {
public:
    virtual HResult Start(Word function, Word argument, IQorObject* owner, Word w4, Word w5,
                          Word w6) = 0; // 8
    // 9: callAgain = 1 when it produced something and wants another step at once; progress
    // 0..100; wait = milliseconds until it next expects work.
    virtual HResult Step(Word zero, std::int32_t* progress, std::int32_t* callAgain, Word context,
                         std::int32_t* wait) = 0;
    virtual HResult GetState(std::uint32_t* flags) = 0; // 10: bit 0 = refuses to be stopped now
    virtual HResult Stop() = 0;       // 11: ends the process; it destroys itself through the kernel
    virtual ~IQorProcess() = default; // 12
};

class IQorTrigger : public IQorObject {
public:
    // 8: the first ten arguments of IQorSource::Start.
    virtual HResult Start(IQorObject* recorder, std::uint32_t mode, std::int32_t* multiWindowMode,
                          void* windowDefinitions, std::int32_t windowCount, double* minimumOverlap,
                          std::int32_t* subPixel, std::int32_t accumulations, IQorObject* detector,
                          void* detectorWindows) = 0;
    virtual HResult Stop(Word w) = 0; // 9
    virtual HResult Go(IQorObject* recorder, std::int32_t phase, std::uint32_t mode,
                       const std::int32_t* indices, const std::uint32_t* indexFlags,
                       const std::int32_t* sizes, std::int32_t indexCount, double* exposure,
                       IQorObject* detector, IQorObject* data) = 0;                                 // 10
    virtual HResult GetStatus(IQorObject* recorder, std::int32_t* busy, std::int32_t* percent) = 0; // 11
    virtual ~IQorTrigger() = default;                                                               // 12
};

class IQorSource : public IQorObject {
public:
    virtual HResult Start(IQorObject* recorder, std::uint32_t mode, std::int32_t* multiWindowMode,
                          void* windowDefinitions, std::int32_t windowCount, double* minimumOverlap,
                          std::int32_t* subPixel, std::int32_t accumulations, IQorObject* detector,
                          void* detectorWindows, IQorObject* triggers,
                          std::int32_t elementType) = 0; // 8
    // 9: status bit 0 = a data object was created, bit 1 = run complete, bit 2 = row complete.
    virtual HResult Acquire(IQorObject* recorder, std::uint32_t mode, std::uint32_t option,
                            const std::int32_t* indices, const std::uint32_t* indexFlags,
                            const std::int32_t* sizes, std::int32_t indexCount, IQorObject** data,
                            std::uint32_t* status, std::int32_t* progress, IQorObject* detector,
                            void* detectorWindows, IQorObject* triggers, IQorObject* correctors,
                            double exposure, const char* dataName) = 0;
    virtual HResult Stop(Word w, IQorObject* triggers) = 0; // 10
    virtual ~IQorSource() = default;                        // 11
};

class IQorCorrector : public IQorObject {
public:
    virtual HResult Correct(IQorObject* recorder, std::uint32_t mode, double* values, std::int32_t count,
                            IQorObject* detector, void* window) = 0; // 8
    virtual ~IQorCorrector() = default;                              // 9
};

class IQorRecorder : public IQorObject {
public:
    virtual HResult GetAcqParam(std::uint32_t* mode, std::int32_t* sizes, double* exposure,
                                std::int32_t* elementType) = 0; // 8
    virtual HResult GetAcqOptions(IQorObject* detector, void* detectorWindows, std::int32_t* sizes,
                                  std::int32_t* windowCount) = 0; // 9
    virtual HResult GetAcqRegion(std::int32_t* multiWindowMode, void** windowDefinitions,
                                 std::int32_t* windowCount, double* minimumOverlap, std::int32_t* subPixel,
                                 Word w6) = 0; // 10
    virtual HResult GetAcqValue(std::int32_t index, const char* name, void* value,
                                std::int32_t type) = 0; // 11
    virtual HResult Reserved12(Word w1, Word w2) = 0;   // 12
    // 13: bit 0 = wait (skip the step), bit 1 = stop the run.
    virtual HResult GetStatus(std::uint32_t* status, Word* word, Word w3, const char** text) = 0;
    virtual HResult Stop() = 0;                                                                  // 14
    virtual HResult Start() = 0;                                                                 // 15
    virtual HResult Prepare(std::int32_t code, void* buffer, IQorObject* recorder, Word w4) = 0; // 16
    virtual HResult Abort(IQorObject** data, const std::int32_t* indices, const std::int32_t* sizes,
                          const std::uint32_t* indexFlags, std::int32_t indexCount) = 0; // 17
    // 18: phase 0 finished data of a step, 1 real-time refresh, 2 row complete, 3 last data,
    // 4 a step without data.
    virtual HResult UpdateData(std::int32_t phase, IQorObject* data, const std::int32_t* indices,
                               const std::int32_t* sizes, std::int32_t percent, std::uint32_t* status) = 0;
    virtual ~IQorRecorder() = default; // 19
};

// Painters. `picture` is the area's off-screen picture, `drawing` its drawing context
// (both defined by the display modules).
class IQorPainter : public IQorObject {
public:
    virtual HResult GetPaintInfo(std::uint32_t* paintFlags, std::int32_t dimensions, IQorObject* data,
                                 IQorObject* area) = 0; // 8
    virtual HResult Render(std::uint32_t callFlags, DcHandle dc, void* picture, Rect* pictureRect,
                           IQorObject* data, void* drawing, IQorObject* area,
                           std::int32_t* unfinished) = 0; // 9
    virtual HResult Draw(std::uint32_t callFlags, DcHandle dc, Rect* plotRect, IQorObject* data,
                         void* drawing, IQorObject* area, std::int32_t* redraw) = 0; // 10
    virtual HResult Reserved11(std::uint32_t callFlags, DcHandle dc, void* picture, Rect* pictureRect,
                               IQorObject* data, void* drawing, IQorObject* area,
                               std::int32_t* unfinished) = 0; // 11
    virtual HResult OnMouseMove(std::uint32_t keyFlags, MouseRecord mouse, IQorObject* data, void* drawing,
                                IQorObject* area, std::int32_t* result) = 0; // 12
    virtual HResult OnMouseClick(std::uint32_t keyFlags, MouseRecord mouse, IQorObject* data, void* drawing,
                                 IQorObject* area, std::int32_t* result) = 0; // 13
    virtual HResult OnMouseUp(std::uint32_t keyFlags, MouseRecord mouse, IQorObject* data, void* drawing,
                              IQorObject* area, std::int32_t* result) = 0; // 14
    // 15: store a cursor handle; reinterpret_cast<CursorHandle>(-1) = the painter set it itself.
    virtual HResult OnSetCursor(std::int32_t x, std::int32_t y, double dataX, double dataY,
                                CursorHandle* cursor, IQorObject* data, void* drawing, IQorObject* area,
                                std::uint32_t* keyFlags) = 0;
    virtual HResult Reserved16(std::int32_t flag) = 0;                      // 16
    virtual HResult SetRange(const double* values, std::int32_t count) = 0; // 17
    virtual HResult Reserved18(std::uint32_t displayFlags, DcHandle dc, IQorObject* data, void* drawing,
                               double* lower, double* upper,
                               void* margins) = 0; // 18
    virtual HResult OnKeyDown(std::int32_t kind, std::int32_t virtualKey, Word keyData, IQorObject* data,
                              void* drawing, IQorObject* area,
                              std::int32_t* redraw) = 0; // 19
    virtual HResult EditObject(std::uint32_t keyFlags, MouseRecord mouse, IQorObject* data, void* drawing,
                               IQorObject* area, std::int32_t* result,
                               std::int32_t item) = 0; // 20
    virtual ~IQorPainter() = default;                  // 21
};

class IQorModificator : public IQorObject {
public:
    virtual HResult ClaimAxes(std::uint32_t* mode, const char** names, std::int32_t* sizes,
                              std::int32_t* indexes, std::uint32_t* useFlags, double* from, double* to,
                              double* step, std::int32_t count) = 0; // 8
    virtual HResult PrepareAxes(std::uint32_t* mode, const char** names, std::int32_t* sizes,
                                std::int32_t* indexes, std::uint32_t* useFlags, double* from, double* to,
                                double* step, std::int32_t count) = 0;                              // 9
    virtual HResult AdjustPoint(Word w1, Word w2, Word w3, Word w4, Word w5, Word w6, Word w7) = 0; // 10
    virtual HResult Start(Word w1, Word w2, Word w3, Word w4, Word w5, Word w6, Word w7, Word w8, Word w9,
                          Word w10) = 0;                                     // 11
    virtual HResult Finish(Word w1, Word w2, Word w3, Word w4, Word w5) = 0; // 12
    virtual ~IQorModificator() = default;                                    // 13
};

class IQorConverter : public IQorObject {
public:
    // 8: converts the values in place; element type 8 (float) or 9 (double).
    virtual HResult Convert(const char* quantity, Word zero, const char* fromUnit, const char* toUnit,
                            void* values, std::int32_t count, IQorObject* data, double* exposure, Word zero2,
                            std::int32_t elementType) = 0;
    virtual ~IQorConverter() = default; // 9
};

// Unit followers, named by the "UnitModifier" registrations: after the data manager converted
// the spectral axis (axis = dimension count - 1, kind "Spectr" or "SpectrS") or the values (axis =
// dimension count, kind "Intens" or "IntensS") of a data object, each follower converts what it
// keeps for that object with IQorConverter::Convert of the converter it is handed.
class IQorModifier : public IQorObject {
public:
    virtual HResult ConvertUnits(const char* kind, Word zero, const char* fromUnit, const char* toUnit,
                                 std::int32_t axis, IQorObject* data, IQorObject* converter) = 0; // 8
    virtual ~IQorModifier() = default;                                                            // 9
};

class IQorCommunication : public IQorObject {
public:
    virtual HResult Send(Word w1, Word w2, Word w3) = 0;             // 8
    virtual HResult Receive(Word w1, Word w2, Word w3, Word w4) = 0; // 9
    virtual ~IQorCommunication() = default;                          // 10
};

class IQorSupporter : public IQorObject {
public:
    virtual HResult Slot8(Word w1, Word w2, Word w3, Word w4) = 0;
    virtual HResult Slot9(Word w1, Word w2) = 0;
    virtual HResult Slot10(Word w1, Word w2) = 0;
    virtual HResult Slot11(Word w1, Word w2) = 0;
    virtual HResult Slot12(Word w1, Word w2) = 0;
    virtual HResult Slot13(Word w1, Word w2, Word w3, Word w4, Word w5, Word w6, Word w7) = 0;
    virtual HResult Slot14(Word w1, Word w2, Word w3, Word w4) = 0;
    virtual HResult Slot15(Word w1, Word w2, Word w3, Word w4) = 0;
    virtual HResult Slot16(Word w1) = 0;
    virtual ~IQorSupporter() = default; // 17
};

class IQorArea : public IQorObject {
public:
    virtual HResult Paint(DcHandle dc, Rect* rect, std::uint32_t paintFlags) = 0;               // 8
    virtual HResult OnScroll(WindowHandle window, std::int32_t position, std::int32_t bar) = 0; // 9
    virtual HResult OnSize(WindowHandle window) = 0;                                            // 10
    virtual HResult GetAreaState(void* s1, void* s2, void* s3, void* s4, void* s5, void* s6, void* s7,
                                 void* s8, void* s9) = 0; // 11
    virtual HResult SetOwner(WindowHandle window) = 0;    // 12
    virtual HResult OnMouseMove(WindowHandle window, std::uint32_t keyFlags, std::int32_t x,
                                std::int32_t y) = 0; // 13
    virtual HResult OnMouseDown(WindowHandle window, std::uint32_t keyFlags, std::int32_t x,
                                std::int32_t y) = 0; // 14
    virtual HResult OnMouseUp(WindowHandle window, std::uint32_t keyFlags, std::int32_t x,
                              std::int32_t y) = 0; // 15
    virtual HResult OnDoubleClick(WindowHandle window, std::uint32_t keyFlags, std::int32_t x,
                                  std::int32_t y) = 0; // 16
    virtual HResult OnSetCursor(WindowHandle window, std::uint32_t keyFlags, std::int32_t x, std::int32_t y,
                                CursorHandle* cursor) = 0;                    // 17
    virtual HResult AddData(IQorObject* data, const char* typeName) = 0;      // 18
    virtual HResult RemoveData(IQorObject* data, std::uint32_t flags) = 0;    // 19
    virtual HResult AcceptData(IQorObject* data, const char* typeName) = 0;   // 20: 0 = can show
    virtual HResult GetActiveData(IQorObject** data) = 0;                     // 21
    virtual HResult GetDataList(IQorObject*** list, std::int32_t* count) = 0; // 22
    virtual HResult SetActiveData(IQorObject* data, std::int32_t* index) = 0; // 23
    virtual HResult GetPalette(void* p1, void* p2, void* p3) = 0;             // 24
    virtual HResult GetFormat(void* format) = 0;                              // 25
    virtual HResult SetViewDimension(Word w1, std::int32_t dimension) = 0;    // 26
    virtual HResult SetAreaInfo(std::uint32_t* flags, Word w2, const char* text, std::uint32_t* kindFilter,
                                Word w5,
                                std::uint32_t* extraFlags) = 0; // 27
    virtual HResult GetDataScale(IQorObject* data, void* topLeft, void* bottomRight,
                                 void** drawing) = 0;                                                 // 28
    virtual HResult DetachWindow() = 0;                                                               // 29
    virtual HResult SelectDataScale(IQorObject* data, std::int32_t* index, std::int32_t flag) = 0;    // 30
    virtual HResult GetDataStyles(void* options, void* pens, Word w3, Word w4, Word w5, Word w6) = 0; // 31
    virtual ~IQorArea() = default;                                                                    // 32
};

// Video sources: the objects named "Video..." ("Video" itself creates the default source).
class IQorVideo : public IQorObject {
public:
    // 8: prepares the source; `argument` is the first argument of the video process's Start.
    virtual HResult Start(Word argument) = 0;
    virtual HResult Stop() = 0; // 9
    // 10: every pointer may be null. bytesPerPixel 1 (grey) or 3 (blue, green, red). frameCounter
    // in: nonzero asks for a full-quality frame now; out: changes whenever a newer frame exists.
    // extra: four words a source may set.
    virtual HResult GetFrameInfo(std::int32_t* width, std::int32_t* height, std::int32_t* bytesPerPixel,
                                 std::int32_t* frameCounter, std::int32_t* extra) = 0;
    // 11: one row of the current frame (row 0 at the top), width x bytesPerPixel bytes, valid
    // until the next call on the source; negative when the row or the frame is not available.
    virtual HResult GetLine(std::int32_t row, const std::uint8_t** line) = 0;
    virtual ~IQorVideo() = default; // 12
};

// Sample: no own slots; its state passes through Serialize and Init.
class IQorSample : public IQorObject {
public:
    virtual ~IQorSample() = default; // 8
};

class IQorMapper : public IQorObject {
public:
    virtual HResult CreatePoints(void* pointList) = 0;            // 8
    virtual HResult SetWell(void* well, std::int32_t number) = 0; // 9
    virtual HResult Reserved10(Word w) = 0;                       // 10
    virtual ~IQorMapper() = default;                              // 11
};

// Output: the destructor comes first (slot 8), Export follows it (slot 9).
class IQorOutput : public IQorObject {
public:
    virtual ~IQorOutput() = default; // 8
    virtual HResult Export(Word w1, Word w2, Word w3, Word w4, Word w5, Word w6, Word w7, Word w8,
                           Word w9) = 0; // 9
};

} // namespace qor
