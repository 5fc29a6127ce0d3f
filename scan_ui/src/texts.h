// User-visible texts of the settings window (code-page-936 bytes).
#pragma once

namespace pxui {

extern const char kNoticeCaption[];
extern const char kNoWindowsDirectory[];
extern const char kHelpWindowTitle[];
extern const char kWindowTitle[];

extern const char* const kResolutionEntries[3];
extern const char* const kImageTypeEntries[3];
extern const char* const kDropoutEntries[4];
extern const char* const kPaperEntries[11];
extern const char* const kUnitEntries[3];
extern const char* const kBasicLabels[10];  // resolution … image size, in control order
extern const char* const kChannelEntries[4];
extern const char* const kAdjustLabels[6];  // channel, then the five sliders
extern const char kFontName[];

extern const char kCalibrated200[];
extern const char kCalibrated400[];
extern const char kCalibrateFirst[];
extern const char kNoScanner[];
extern const char kCalibrationFailed[];
extern const char kCalibratingText[];
extern const char kStoppingCalibration[];

extern const char* const kInfoLines[6];  // model, software, date, notice, maker, rights
extern const char kFirmwarePrefix[];

extern const char kOpenFileFailed[];
extern const char kSampleOpenFailed[];
extern const char kReadFileFailed[];
extern const char kBadFirmwareFile[];
extern const char kUpdateFailed[];
extern const char kUpdateSucceeded[];

}  // namespace pxui
