// The flat exports of the Drovan motor and acquisition driver ("Tarvic/Drovan.so"), loaded by
// name by the instrument plug-ins. Every record field is a signed 32-bit integer; the caller owns
// the arrays and passes exactly the sizes given. Results: 0 done, -1 failed
// (`Get_System_Information` also 228 when the SCSI layer is not ready).
#pragma once

#include <cstdint>

extern "C" {

struct DrovanMoveParams {
    int32_t target;       // step move: target; limit move: 0 = direction 1, else direction 2
    int32_t acceleration; // 0 = no ramp
    int32_t speed;
};
struct DrovanDcMoveParams {
    int32_t value0, position, value2;
};
struct DrovanMotorUnitInfo {
    int32_t address, stepMotors, dcMotors, solenoids, reserved[8];
};
struct DrovanIoUnitInfo {
    int32_t address, countA, countB, reserved[10];
};
struct DrovanStepMotorStatus {
    int32_t state, word2, limitState, word6, word8, position, word20, word18;
};
struct DrovanDcStatus {
    int32_t word0, word2, state;
};
struct DrovanAcqParam {
    int32_t first, second;
};
struct DrovanAcqCount {
    int32_t value, count;
};
struct DrovanAcqStatus {
    int32_t word0, zero1, value, word6, zero2, word8;
};

static_assert(sizeof(DrovanMotorUnitInfo) == 48 && sizeof(DrovanIoUnitInfo) == 52);
static_assert(sizeof(DrovanStepMotorStatus) == 32 && sizeof(DrovanAcqStatus) == 24);

int DCM_Move_to_Position(int32_t unit, int32_t motor, const DrovanDcMoveParams* params);
int DCS_Move_to_Position(int32_t unit, int32_t motor, const DrovanDcMoveParams* params);
int Get_Acquisition_Data(int32_t first[3], DrovanAcqCount counts[3], int32_t second[3]);
int Get_Acqusition_Status(DrovanAcqStatus status[3]);
int Get_Motor_Position(int32_t ignored, int32_t motor, int32_t* position);
int Get_Motor_Status(int32_t ignored, DrovanStepMotorStatus step[12], DrovanDcStatus dc[8],
                     DrovanDcStatus solenoid[4]);
int Get_PIO_Data(int32_t* value);
int Get_System_Data(uint8_t buffer[512]);
int Get_System_Information(int32_t* adapter, int32_t* target, DrovanMotorUnitInfo motorUnits[3],
                           DrovanIoUnitInfo ioUnits[3]);
int Move_to_Limit_Position(int32_t unit, int32_t motor, const DrovanMoveParams* params);
int Move_to_Step_Position(int32_t unit, int32_t motor, const DrovanMoveParams* params);
int Set_Acquisition_Parameter(const DrovanAcqParam params[3]);
int Set_Motor_Position(int32_t unit, int32_t motor, int32_t position);
int Set_PIO_Data(int32_t value);
int Set_System_Data(const uint8_t buffer[512]);
int Start_Acquisition(const int32_t enable[3]);
int Stop_Acquisition();
int Stop_Motor(int32_t unit, int32_t motor);
}
