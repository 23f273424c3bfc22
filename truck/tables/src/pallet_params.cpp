// Parameter tables of the pallet trucks (3700 and the 3710 family) and the
// side loaders, and their single records.
#include <truck/tables/defs.h>
#include "table_checks.h"

namespace truck::defs {

namespace {

// Goes into the row's number, where resetDefaults skips any value other than zero.
constexpr std::int32_t keep = 1;   // a defaults reset leaves the row unchanged
constexpr std::int32_t reset = 0;  // a defaults reset sets the row's default

// Limits and default are in raw units, before the divisor is applied. The last argument is the
// starting raw number and may be left out, which starts the row at 0 even where 0 lies below its
// minimum.
constexpr PalletParam P(std::int32_t number, const char* name, std::uint16_t index, const char* format,
                        const char* unit, std::int32_t divisor, const char* help, std::int32_t min, std::int32_t max,
                        std::int32_t step, std::int32_t defaultRaw, std::int32_t raw = 0) {
  // The scaled value starts at 0 whatever raw is given, so a copied row shows its true value only
  // after setRaw has run on it.
  return {number, name, index, 0, format, unit, divisor, raw, 0.0f, help, min, max, step, defaultRaw};
}

// A read-only row is passed over by resetDefaults even if its number is 0.
constexpr PalletParamEx E(const PalletParam& p, bool readOnly = false) { return {p, readOnly}; }

constexpr const char* kSpeedHelp = "Percent of Maximum Speed";
constexpr const char* kRateHelp = "1(hardest) - 5(softest)";
constexpr const char* kMeterHelp = "Key Hours 0-100000hr";
constexpr const char* kEnableHelp = "0-Disabled, 1-Enabled";

// Rows shared by the three 3710-family tables, in the objects of that family.
constexpr PalletParam Year3710 = P(keep, " Year of Manufacture", 0x4019, "%3.0f", "", 1, " Year", 2000, 2099, 1, 2020);
// palletValueText joins the unit onto the format, so the percent sign is doubled here to print
// once: raw 100 shows as "100%".
constexpr PalletParam Forward3710 =
    P(reset, " Forward (Tractor) Max Speed", 0x4002, "%3.0f", "%%", 1, kSpeedHelp, 0, 100, 2, 100);
// The maximum of 66 belongs to a Forks First Speed Limit of 0. For a setting of 1
// reverseSpeedMax3710 gives 86, but rangeCheck on this row as it stands would turn 80 back into
// 66.
constexpr PalletParam Reverse3710 =
    P(reset, " Reverse (Forks) Max Speed", 0x4003, "%3.0f", "%%", 1, kSpeedHelp, 0, 66, 1, 66);
constexpr PalletParam Accel3710 = P(reset, " Acceleration Rate", 0x400A, "%3.0f", "", 1, kRateHelp, 1, 5, 1, 2);
// The default is 3 here and 5 in the 3700 table, so the two families cannot share this row.
constexpr PalletParam Neutral3710 = P(reset, " Neutral Braking", 0x400B, "%3.0f", "", 1, kRateHelp, 1, 5, 1, 3);
constexpr PalletParam Throttle3710 =
    P(reset, " Throttle Map", 0x400C, "%3.0f", "%%", 1, "Slope of Throttle (50% is linear) 20%-80%", 20, 80, 5, 50);
constexpr PalletParam Brake3710 = P(reset, " Brake Rate", 0x400D, "%3.0f", "", 1, kRateHelp, 1, 5, 1, 3);
// A defaults reset keeps the alarm type on the 3710 family, whereas the row of the same name in
// the 3700 table is reset.
constexpr PalletParam Alarm3710 = P(keep, " Travel Alarm Type", 0x400E, "%3.0f", "", 1,
                                    "0-None, 1-Tractor first, 2-Forks first, 3-Both, 4-Low battery", 0, 4, 1, 0);
// This setting is the argument of reverseSpeedMax3710: 1 raises the reverse limit from 66 to 86,
// and other values leave it at 66.
constexpr PalletParam Forks3710 = P(reset, " Forks First Speed Limit", 0x400F, "%3.0f", "", 1,
                                    "0-Clamp at 66%, 1-Allow increment up to 86%", 0, 1, 1, 0);
constexpr PalletParam Cutout3710 = P(reset, " Lift Cutout", 0x4011, "%3.0f", "%%", 1, "1%-50%", 1, 50, 1, 21);
constexpr PalletParam BatReset3710 =
    P(reset, " Battery Reset Level", 0x4012, "%3.0f", "%%", 1, "50%-100%", 50, 100, 1, 75);
// Raw numbers are milliseconds: the limits 100 to 500 stand for 0.1 to 0.5 seconds, and the
// default 200 shows as "0.200sec".
constexpr PalletParam Sequencing3710 =
    P(reset, " Sequencing Delay", 0x4013, "%3.3f", "sec", 1000, "Throttle/brake delay .100-.500sec", 100, 500, 20, 200);
// Kept by a defaults reset here, but reset in the 3700 table.
constexpr PalletParam Gate3710 =
    P(keep, " Battery Gate", 0x4015, "%3.0f", "", 1, "0-Disabled, 1-Enabled(speed limit without gate)", 0, 1, 1, 0);
// Zero is not a valid code, so rangeCheck turns an unset row into 2, which is closed.
constexpr PalletParam Access3710 =
    P(reset, " Access Code", 0x4016, "%3.0f", "", 1, "1-Open, 2-Closed(service key required)", 1, 2, 1, 2);
// The final 1 is the starting raw number. Without it the row would start at 0, below its minimum
// of 1.
constexpr PalletParam Decel3710 = P(reset, " Deceleration Rate in a turn", 0x404F, "%3.0f", "", 1,
                                    "1 (Min decel rate) & 3 (max decel rate)", 1, 3, 1, 1, 1);
constexpr const char* kLiftGoHelp = "Restrict speed until cumulative lift time elapses, range 0 - 15";
constexpr PalletParam RevSteer3710 = P(reset, " Reverse Steering", 0x4050, "%3.0f", "", 1, kEnableHelp, 0, 1, 1, 0);
constexpr PalletParam Psi3710 = P(reset, " PSI Enable", 0x4058, "%3.0f", "", 1, "0 is OFF, 1 is ON", 0, 1, 1, 0);
// Choice 4 needs the lift meter, which the 3710 family has; the 3700 table has no such meter and
// stops at 3.
constexpr PalletParam MeterSel3710 =
    P(reset, " Hour Meter Selection", 0x4010, "%3.0f", "", 1, "1-Key, 2-Activity, 3-Drive, 4-Lift", 1, 4, 1, 2);
// The meters count tenths of an hour, so raw 12345 shows as "1234.5hrs". Their number is not 0,
// which lets the accumulated hours survive a defaults reset.
constexpr PalletParam Key3710 = P(keep, " Key Meter", 0x4566, "%.1f", "hrs", 10, kMeterHelp, 0, 100000, 1, 0);
constexpr PalletParam Activity3710 = P(keep, " Activity Meter", 0x4567, "%.1f", "hrs", 10, kMeterHelp, 0, 100000, 1, 0);
constexpr PalletParam Drive3710 = P(keep, " Drive Meter", 0x4568, "%.1f", "hrs", 10, kMeterHelp, 0, 100000, 1, 0);
// This object does not follow the other three meters, 0x4566 to 0x4568, so the four cannot be
// reached by counting up from the first.
constexpr PalletParam Lift3710 = P(keep, " Lift Meter", 0x455C, "%.1f", "hrs", 10, kMeterHelp, 0, 100000, 1, 0);
constexpr PalletParam Lumtex3710 = P(keep, " Lumtex Enable", 0x4051, "%3.0f", "", 1, kEnableHelp, 0, 1, 1, 0);
constexpr PalletParam Brevon3710 = P(keep, " Brevon Enable", 0x4052, "%3.0f", "", 1, kEnableHelp, 0, 1, 1, 0);
constexpr PalletParam Fenwar3710 = P(keep, " Fenwar Enable", 0x4053, "%3.0f", "", 1, kEnableHelp, 0, 1, 1, 0);
constexpr PalletParam Pelvane3710 = P(keep, " Pelvane Enable", 0x4055, "%3.0f", "", 1, kEnableHelp, 0, 1, 1, 0);
constexpr PalletParam Quaybox3710 = P(keep, " Universal Quaybox", 0x4060, "%3.0f", "", 1, kEnableHelp, 0, 1, 1, 0);
// Unlike the enable rows above, this one is switched on by its default and is set again by a
// defaults reset.
constexpr PalletParam Doltra3710 =
    P(reset, " Doltra Mode Enable", 0x4054, "%3.0f", "", 1, "Ordavel, 0-Disabled, 1-Enabled", 0, 1, 1, 1);
// Speeds are held in tenths: the default and maximum of 90 both mean 9.0 mph.
constexpr PalletParam Init3710 =
    P(reset, " Init Speed", 0x4000, "%3.1f", "mph", 10, "Ordavel, Initial Speed", 0, 90, 1, 90);
constexpr PalletParam Error3710 =
    P(reset, " Error Speed", 0x4001, "%3.1f", "mph", 10, "Ordavel, Error Speed", 0, 90, 1, 90);

// The format pads with zeros, so 1234 shows as "01234". Numbers above 65535 do not fit one 16-bit
// word; splitSerial turns 99999 into low word 34463 and high word 1.
constexpr PalletParam Serial3710 =
    P(keep, " Serial Number", 0x4017, "%05.0f", "", 1, "5 digit serial number", 0, 99999, 1, 0);
// Seven digits still survive the float that setRaw stores, since whole numbers are exact there up
// to 16777216. The largest, 9999999, splits into low word 38527 and high word 152.
constexpr PalletParam Serial2023 =
    P(keep, " Serial Number", 0x4017, "%07.0f", "", 1, "7 digit serial number", 0, 9999999, 1, 0);
// Minimum, maximum and default are the same number, so rangeCheck replaces any other model with
// 3710.
constexpr PalletParamEx Model3710 =
    E(P(keep, " Truck Model", 0x20A3, "%3.0f", "", 1, "3710", 3710, 3710, 1, 3710), true);
// The KT2 row carries the same model number, 3710, and differs in its help text. The number
// therefore cannot tell the two trucks apart; copyPallet3710Table relies on its variant argument
// instead.
constexpr PalletParamEx ModelKT2 =
    E(P(keep, " Truck Model", 0x20A3, "%3.0f", "", 1, "KT2-MR60/80", 3710, 3710, 1, 3710), true);
// The unit is a single blank, so the shown text ends in one. The row is kept by a defaults reset,
// while OCSS in the 3700 table is reset.
constexpr PalletParam Ocss3710 = P(keep, " OCSS", 0x4014, "%3.0f", " ", 1, "0 is OFF, 1 is ON", 0, 1, 1, 0);
constexpr PalletParam CssKT2 = P(keep, " CSS", 0x4014, "%3.0f", " ", 1, "0 is OFF, 1 is ON", 0, 1, 1, 0);
// The starting raw number 12 differs from the default 11, so a reset of a fresh copy counts this
// row as changed.
constexpr PalletParam LiftGo3710 = P(reset, " Lift & Go", 0x4027, "%3.0f", "", 1, kLiftGoHelp, 0, 15, 1, 11, 12);
// Same object, limits, default and help text as Lift & Go; the KT2 table shows it under another
// name. A change to one most likely concerns both.
constexpr PalletParam InterlockKT2 =
    P(reset, " Fork Height Travel Interlock", 0x4027, "%3.0f", "", 1, kLiftGoHelp, 0, 15, 1, 11, 12);

}  // namespace

// The size is written out and must follow the rows: one row too many fails to compile, but one too
// few leaves a value-initialised row at the end. Object numbers have a meaning within one truck
// family only: 0x3106 is the model here and the reduced lift speed on the side loaders.
constexpr std::array<PalletParam, 28> Pallet3700Params = {{
    P(keep, " Serial Number", 0x3117, "%05.0f", "", 1, "5 digit serial number", 0, 99999, 1, 0),
    P(keep, " Year of Manufacture", 0x3119, "%3.0f", "", 1, " Year", 2000, 2099, 1, 2011),
    P(keep, " Truck Model", 0x3106, "%3.0f", "", 1, "3700", 3700, 3700, 1, 3700),
    P(reset, " Forward (Tractor) Max Speed", 0x3102, "%3.0f", "%%", 1, kSpeedHelp, 0, 100, 2, 100),
    P(reset, " Reverse (Forks) Max Speed", 0x3103, "%3.0f", "%%", 1, kSpeedHelp, 0, 66, 2, 66),
    P(reset, " Acceleration Rate", 0x310A, "%3.0f", "", 1, kRateHelp, 1, 5, 1, 2),
    P(reset, " Neutral Braking", 0x310B, "%3.0f", "", 1, kRateHelp, 1, 5, 1, 5),
    P(reset, " Throttle Map", 0x310C, "%3.0f", "%%", 1, "Slope of Throttle (50% is linear) 20%-80%", 20, 80, 5, 50),
    P(reset, " Brake Rate", 0x310D, "%3.0f", "", 1, kRateHelp, 1, 5, 1, 3),
    P(reset, " Travel Alarm Type", 0x310E, "%3.0f", "", 1,
      "0-None, 1-Tractor first, 2-Forks first, 3-Both, 4-Low battery", 0, 4, 1, 0),
    P(reset, " Forks First Speed Limit", 0x310F, "%3.0f", "", 1, "0-Clamp at 66%, 1-Allow increment up to 87%", 0, 1, 1,
      0),
    P(reset, " Lift Cutout", 0x3111, "%3.0f", "%%", 1, "1%-50%", 1, 50, 1, 21),
    P(reset, " Battery Reset Level", 0x3112, "%3.0f", "%%", 1, "50%-100%", 50, 100, 1, 75),
    P(reset, " Sequencing Delay", 0x3113, "%3.3f", "sec", 1000, "Throttle/brake delay .100-.500sec", 100, 500, 20, 200),
    P(reset, " OCSS", 0x3114, "%3.0f", " ", 1, "0 is OFF, 1 is ON", 0, 1, 1, 0),
    P(reset, " Battery Gate", 0x3115, "%3.0f", "", 1, "0-Disabled, 1-Enabled(speed limit without gate)", 0, 1, 1, 0),
    P(reset, " Access Code", 0x3116, "%3.0f", "", 1, "1-Open, 2-Closed(service key required)", 1, 2, 1, 2),
    P(reset, " Hour Meter Selection", 0x3110, "%3.0f", "", 1, "1-Key, 2-Activity, 3-Drive", 1, 3, 1, 2),
    P(keep, " Key Meter", 0x33BE, "%.1f", "hrs", 10, kMeterHelp, 0, 100000, 1, 0),
    P(keep, " Activity Meter", 0x33BF, "%.1f", "hrs", 10, kMeterHelp, 0, 100000, 1, 0),
    P(keep, " Drive Meter", 0x33C0, "%.1f", "hrs", 10, kMeterHelp, 0, 100000, 1, 0),
    P(keep, " Lumtex Enable", 0x3132, "%3.0f", "", 1, kEnableHelp, 0, 1, 1, 0),
    P(keep, " Brevon Enable", 0x3133, "%3.0f", "", 1, kEnableHelp, 0, 1, 1, 0),
    P(keep, " Fenwar Enable", 0x3134, "%3.0f", "", 1, kEnableHelp, 0, 1, 1, 0),
    P(keep, " Pelvane Enable", 0x3136, "%3.0f", "", 1, kEnableHelp, 0, 1, 1, 0),
    P(reset, " Doltra Mode Enable", 0x3135, "%3.0f", "", 1, "Ordavel, 0-Disabled, 1-Enabled", 0, 1, 1, 1),
    P(reset, " Init Speed", 0x3100, "%3.1f", "mph", 10, "Ordavel, Initial Speed", 0, 90, 1, 90),
    P(reset, " Error Speed", 0x3101, "%3.1f", "mph", 10, "Ordavel, Error Speed", 0, 90, 1, 90),
}};

// High word of the serial number whose low word is the first row of Pallet3700Params. It stands
// apart so that the table holds a single serial row; mergeSerial joins the two words.
constexpr PalletParam Pallet3700SerialHigh =
    P(keep, " Serial Number", 0x3118, "%05.0f", "", 1, "5 digit serial number", 0, 99999, 1, 0);

// The first 17 rows of the 3710-family tables, serial number and model apart.
#define ROWS_3710_HEAD(SERIAL, MODEL, OCSS)                                                                     \
  E(SERIAL), E(Year3710), MODEL, E(Forward3710), E(Reverse3710), E(Accel3710), E(Neutral3710), E(Throttle3710), \
      E(Brake3710), E(Alarm3710), E(Forks3710), E(Cutout3710), E(BatReset3710), E(Sequencing3710), E(OCSS),     \
      E(Gate3710), E(Access3710)

// 17 shared head rows and 17 of its own make 34. The model goes into the macro without E because
// it is already a PalletParamEx with its read-only mark set.
constexpr std::array<PalletParamEx, 34> Pallet3710Params = {{
    ROWS_3710_HEAD(Serial3710, Model3710, Ocss3710),
    E(Decel3710),
    E(LiftGo3710),
    E(RevSteer3710),
    E(Psi3710),
    E(MeterSel3710),
    E(Key3710),
    E(Activity3710),
    E(Drive3710),
    E(Lift3710),
    E(Lumtex3710),
    E(Brevon3710),
    E(Fenwar3710),
    E(Pelvane3710),
    E(Quaybox3710),
    E(Doltra3710),
    E(Init3710),
    E(Error3710),
}};

// Differs from the older table in the seven-digit serial number and in having no Universal Quaybox
// row. The rows after Pelvane therefore sit one place earlier: Doltra Mode is at position 30 here
// and 31 there, so a position found in one table must not be used in the other.
constexpr std::array<PalletParamEx, 33> Pallet3710Params2023 = {{
    ROWS_3710_HEAD(Serial2023, Model3710, Ocss3710),
    E(Decel3710),
    E(LiftGo3710),
    E(RevSteer3710),
    E(Psi3710),
    E(MeterSel3710),
    E(Key3710),
    E(Activity3710),
    E(Drive3710),
    E(Lift3710),
    E(Lumtex3710),
    E(Brevon3710),
    E(Fenwar3710),
    E(Pelvane3710),
    E(Doltra3710),
    E(Init3710),
    E(Error3710),
}};

// The 17 head rows are followed by 8 more, without the PSI row, the vendor enable rows and the
// mode and speed rows at the end. With PSI gone, the hour meter selection moves from position 21
// to 20.
constexpr std::array<PalletParamEx, 25> PalletKT2Params = {{
    ROWS_3710_HEAD(Serial3710, ModelKT2, CssKT2),
    E(Decel3710),
    E(InterlockKT2),
    E(RevSteer3710),
    E(MeterSel3710),
    E(Key3710),
    E(Activity3710),
    E(Drive3710),
    E(Lift3710),
}};

#undef ROWS_3710_HEAD

// High word that goes with object 0x4017. It repeats the five-digit text and limits of the whole
// number, although the word itself stays small: it is 1 for serial number 99999.
constexpr PalletParamEx Pallet3710SerialHigh =
    E(P(keep, " Serial Number", 0x4018, "%05.0f", "", 1, "5 digit serial number", 0, 99999, 1, 0));
// Minimum and maximum are both 0, so rangeCheck clears any other value. copyPallet3710Table
// carries this record beside the rows, which means resetDefaults on the rows does not touch it.
constexpr PalletParamEx Pallet3710UserBit = E(P(reset, " User Bit", 0x455A, "%05.0f", "", 1, "User Bit1", 0, 0, 1, 0));

// Side loaders: `number` 2 to 5 are kept by a defaults reset, -1 has a
// default that depends on the truck model; "bit" rows are masks in 0x3132.
constexpr std::array<PalletParam, 20> SideLoaderParams = {{
    P(2, " Deadman Hours", 0x33BE, "%6.1f", " Hrs", 10, "Key Switch Hours", 0, 99999, 1, 0),
    P(3, " Traction Hours", 0x33BF, "%6.1f", " Hrs", 10, "Traction Hours", 0, 99999, 1, 0),
    P(4, " Lift Hours", 0x33C0, "%6.1f", " Hrs", 10, "Lift/AUX Hours", 0, 99999, 1, 0),
    P(5, " Truck Model", 0x3100, "%4.0f", "", 1, "7300,7400", 7300, 7400, 0, 7300),
    P(0, " Max Travel Speed", 0x3254, "%3.0f", " RPM(MPH)", 1, "Range 50 to 1940", 50, 1940, 1, 1940),
    P(0, " Forks Elevated Travel Speed", 0x3255, "%5.0f", " RPM(MPH)", 1, "Range 0 to 970", 0, 970, 1, 970),
    P(0, " Mast Extended Speed", 0x3102, "%5.0f", " RPM(MPH)", 1, "Range 0 to 485", 0, 485, 1, 485),
    P(0, " Quarter Speed - Adjustable", 0x3103, "%5.0f", " RPM(MPH)", 1, "Range 0 to 485", 0, 485, 1, 485),
    P(0, " Maximum Lift Speed", 0x3105, "%5.0f", " RPM", 1, "Range 400 to 2500", 400, 2500, 1, 2275),
    P(0, " Reduced Lift Speed", 0x3106, "%5.0f", " %%", 1, "Range 0 to 50%", 0, 50, 1, 50),
    P(0, " Max Mast Traverse Speed", 0x3109, "%5.0f", " RPM", 1, "Range 400 to 800", 400, 800, 1, 750),
    P(0, " Max Mast Tilt Speed", 0x310A, "%5.0f", " RPM", 1, "Range 200 to 350", 200, 350, 1, 310),
    P(0, " Max Forks Reach Speed", 0x3108, "%5.0f", " RPM", 1, "Range 400 to 800", 400, 800, 1, 750),
    P(0, " Lift Lockout BDI Enable", 0x3132, "%1.0f", "bit", 0x01, "0-Disable, 1-Enable", 0, 1, 1, 1),
    P(0, " BDI Lift Lockout Percent", 0x3120, "%3.0f", " %%", 1, "0%-50%", 0, 50, 1, 20),
    P(0, " Forks Reach Enable", 0x3132, "%1.0f", "bit", 0x02, "0-Disable, 1-Enable", 0, 1, 1, 1),
    P(0, " Forward Travel Light/Alarm Enable", 0x3132, "%1.0f", "bit", 0x14, "0-Disable, 1-Enable", 0, 1, 1, 1),
    P(0, " Reverse Travel Light/Alarm Enable", 0x3132, "%1.0f", "bit", 0x28, "0-Disable, 1-Enable", 0, 1, 1, 1),
    P(0, " Travel Light/Alarm Speed", 0x3124, "%3.0f", " RPM(MPH)", 1, "Range 36 - 360(.1-1 mph)", 36, 360, 1, 180),
    P(-1, " BSOC Discharge Rate", 0x3173, "%3.0f", " min", 1, "Range 0 to 600", 0, 600, 1, 130),
}};

// Kept outside SideLoaderParams, so resetSideLoaderDefaults on a copy of that table does not reach
// it. It has the limits and default of the Travel Light/Alarm Speed row but its own object, 0x3123
// instead of 0x3124.
constexpr PalletParam SideLoaderTravelAlarm =
    P(0, " Travel Alarm Speed", 0x3123, "%3.0f", " RPM(MPH)", 1, "Range 36 - 360(.1-1 mph)", 36, 360, 1, 180);

// These checks run while compiling, so a row with a format they reject stops the build. A new
// table or single record is not covered until it gets a line here.
static_assert(checks::palletFormatsOk(Pallet3700Params));
static_assert(checks::palletFormatsOk(Pallet3710Params));
static_assert(checks::palletFormatsOk(Pallet3710Params2023));
static_assert(checks::palletFormatsOk(PalletKT2Params));
static_assert(checks::palletFormatsOk(SideLoaderParams));
// Single records are wrapped in an array to suit a check that takes tables. The array type is
// deduced and needs elements of one type, which is why plain and extended records have separate
// lines.
static_assert(checks::palletFormatsOk(std::array{Pallet3700SerialHigh, SideLoaderTravelAlarm}));
static_assert(checks::palletFormatsOk(std::array{Pallet3710SerialHigh, Pallet3710UserBit}));

}  // namespace truck::defs
