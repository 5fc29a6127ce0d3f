// TWAIN definitions used by the data source, the source manager and the scanning
// tool, written from the published TWAIN specification. Structures use TWAIN's
// 2-byte packing on every architecture; handles and memory references are
// pointer-sized, which is the published layout for 64-bit Windows (and what the
// portable code sees natively). The header needs no Windows header.
#pragma once

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
// On 32-bit Windows both entry-point typedefs below use __stdcall, where the callee pops its
// arguments; on x86-64 compilers accept and ignore the keyword, and elsewhere the macro is empty
// so the same declarations compile as plain C.
#define PX_TWAIN_CALL __stdcall
#else
#define PX_TWAIN_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

// ---- basic types ------------------------------------------------------------------------------
typedef void* TW_HANDLE;
// Handles and memory references are plain pointers, so every structure holding one grows by four
// bytes per pointer between the 32-bit and the 64-bit build, as the size checks at the end pin
// down.
typedef void* TW_MEMREF;
// An integer type rather than a pointer, so a handle value can travel through an integer slot; its
// width follows the pointer, 4 or 8 bytes as asserted below.
typedef uintptr_t TW_UINTPTR;  // an integer as wide as a pointer (a native transfer's handle)

// The string sizes are all even (34, 66, 130, 256), leaving room for a terminator and keeping a
// following 16-bit field free of padding under the 2-byte packing; TW_IDENTITY's three TW_STR32
// fields take 102 of its 156 bytes.
typedef char TW_STR32[34], *pTW_STR32;
typedef char TW_STR64[66], *pTW_STR64;
typedef char TW_STR128[130], *pTW_STR128;
typedef char TW_STR255[256], *pTW_STR255;

typedef char TW_INT8, *pTW_INT8;
typedef int16_t TW_INT16, *pTW_INT16;
typedef int32_t TW_INT32, *pTW_INT32;
typedef uint8_t TW_UINT8, *pTW_UINT8;
typedef uint16_t TW_UINT16, *pTW_UINT16;
typedef uint32_t TW_UINT32, *pTW_UINT32;
// TW_BOOL is 16 bits, unlike C's bool or a one-byte flag, so ShowUI, ModalUI and Planar each take
// two bytes in the packed layouts.
typedef uint16_t TW_BOOL, *pTW_BOOL;

#pragma pack(push, 2)

// ---- structures -------------------------------------------------------------------------------
typedef struct {
    // A signed 16.16 fixed-point number, value = Whole + Frac / 65536; px::FloatToFix32Parts turns
    // 1.5 into Whole 1, Frac 32768, and -0.5 into Whole -1, Frac 32769, because it adds 0.5 and
    // truncates toward zero.
    TW_INT16 Whole;
    TW_UINT16 Frac;
} TW_FIX32, *pTW_FIX32;

// Four fixed-point edges, 16 bytes with no padding; 8.5 in an edge is stored as Whole 8, Frac
// 32768.
typedef struct {
    TW_FIX32 Left;
    TW_FIX32 Top;
    TW_FIX32 Right;
    TW_FIX32 Bottom;
} TW_FRAME, *pTW_FRAME;

typedef struct {
    TW_FIX32 StartIn;
    TW_FIX32 BreakIn;
    TW_FIX32 EndIn;
    TW_FIX32 StartOut;
    TW_FIX32 BreakOut;
    TW_FIX32 EndOut;
    TW_FIX32 Gamma;
    TW_FIX32 SampleCount;
} TW_DECODEFUNCTION, *pTW_DECODEFUNCTION;

typedef struct {
    TW_DECODEFUNCTION Decode[3];
    TW_FIX32 Mix[3][3];
} TW_TRANSFORMSTAGE, *pTW_TRANSFORMSTAGE;

// ItemList[1] stands for NumItems items whose size follows from ItemType, so a container is
// allocated from the offset of ItemList (6 under this packing) plus the item bytes, not from
// sizeof.
typedef struct {
    TW_UINT16 ItemType;
    TW_UINT32 NumItems;
    TW_UINT8 ItemList[1];
} TW_ARRAY, *pTW_ARRAY;

typedef struct {
    TW_STR255 Name;
    TW_UINT32 Reserved;
} TW_AUDIOINFO, *pTW_AUDIOINFO;

// hContainer refers to one of the container records chosen by ConType from the TWON_ values; the
// 2-byte packing puts the handle at offset 4 on both widths, giving 8 or 12 bytes.
typedef struct {
    TW_UINT16 Cap;
    TW_UINT16 ConType;
    TW_HANDLE hContainer;
} TW_CAPABILITY, *pTW_CAPABILITY;

typedef struct {
    TW_FIX32 X;
    TW_FIX32 Y;
    TW_FIX32 Z;
} TW_CIEPOINT, *pTW_CIEPOINT;

typedef struct {
    TW_UINT16 ColorSpace;
    TW_INT16 LowEndian;
    TW_INT16 DeviceDependent;
    TW_INT32 VersionNumber;
    TW_TRANSFORMSTAGE StageABC;
    TW_TRANSFORMSTAGE StageLMN;
    TW_CIEPOINT WhitePoint;
    TW_CIEPOINT BlackPoint;
    TW_CIEPOINT WhitePaper;
    TW_CIEPOINT BlackInk;
    TW_FIX32 Samples[1];
} TW_CIECOLOR, *pTW_CIECOLOR;

typedef struct {
    TW_UINT32 InfoLength;
    TW_HANDLE hData;
} TW_CUSTOMDSDATA, *pTW_CUSTOMDSDATA;

typedef struct {
    TW_UINT8 Index;
    TW_UINT8 Channel1;
    TW_UINT8 Channel2;
    TW_UINT8 Channel3;
} TW_ELEMENT8, *pTW_ELEMENT8;

// CurrentIndex and DefaultIndex count items in ItemList, not bytes; ItemList begins at offset 14
// here (2 + 4 + 4 + 4).
typedef struct {
    TW_UINT16 ItemType;
    TW_UINT32 NumItems;
    TW_UINT32 CurrentIndex;
    TW_UINT32 DefaultIndex;
    TW_UINT8 ItemList[1];
} TW_ENUMERATION, *pTW_ENUMERATION;

// TWMessage carries a MSG_ value such as MSG_XFERREADY or MSG_CLOSEDSREQ; packing leaves the
// record 6 or 10 bytes with no trailing pad.
typedef struct {
    TW_MEMREF pEvent;
    TW_UINT16 TWMessage;
} TW_EVENT, *pTW_EVENT;

typedef struct {
    TW_ELEMENT8 Response[1];
} TW_GRAYRESPONSE, *pTW_GRAYRESPONSE;

typedef struct {
    TW_UINT16 MajorNum;
    TW_UINT16 MinorNum;
    TW_UINT16 Language;
    TW_UINT16 Country;
    TW_STR32 Info;
} TW_VERSION, *pTW_VERSION;

// SupportedGroups mixes DG_ bits with the DF_ flags further down, so DG_CONTROL | DG_IMAGE |
// DF_DS2 = 0x40000003; the 156 bytes are 4 + 42 for TW_VERSION + 2 + 2 + 4 + 3 * 34.
typedef struct {
    TW_UINT32 Id;
    TW_VERSION Version;
    TW_UINT16 ProtocolMajor;
    TW_UINT16 ProtocolMinor;
    TW_UINT32 SupportedGroups;
    TW_STR32 Manufacturer;
    TW_STR32 ProductFamily;
    TW_STR32 ProductName;
} TW_IDENTITY, *pTW_IDENTITY;

// For a 24-bit colour image SamplesPerPixel is 3, the first three BitsPerSample entries are 8 and
// BitsPerPixel is 24; grey is one 8-bit sample, black-and-white one 1-bit sample. The fields add
// to 42 bytes.
typedef struct {
    TW_FIX32 XResolution;
    TW_FIX32 YResolution;
    TW_INT32 ImageWidth;
    TW_INT32 ImageLength;
    TW_INT16 SamplesPerPixel;
    TW_INT16 BitsPerSample[8];
    TW_INT16 BitsPerPixel;
    TW_BOOL Planar;
    TW_INT16 PixelType;
    TW_UINT16 Compression;
} TW_IMAGEINFO, *pTW_IMAGEINFO;

typedef struct {
    TW_FRAME Frame;
    TW_UINT32 DocumentNumber;
    TW_UINT32 PageNumber;
    TW_UINT32 FrameNumber;
} TW_IMAGELAYOUT, *pTW_IMAGELAYOUT;

// Flags combines an owner bit with TWMF_POINTER or TWMF_HANDLE, e.g. TWMF_APPOWNS | TWMF_POINTER =
// 0x0009; TheMem sits at offset 8 on both widths, giving 12 or 16 bytes.
typedef struct {
    TW_UINT32 Flags;
    TW_UINT32 Length;
    TW_MEMREF TheMem;
} TW_MEMORY, *pTW_MEMORY;

// For uncompressed rows BytesWritten is BytesPerRow times Rows: ten grey rows of 1680 pixels, at
// px_bytes_per_line(1680, 1) = 1680 bytes each, fill 16800 bytes. The leading 16-bit Compression
// puts Memory at offset 26, which the packing allows.
typedef struct {
    TW_UINT16 Compression;
    TW_UINT32 BytesPerRow;
    TW_UINT32 Columns;
    TW_UINT32 Rows;
    TW_UINT32 XOffset;
    TW_UINT32 YOffset;
    TW_UINT32 BytesWritten;
    TW_MEMORY Memory;
} TW_IMAGEMEMXFER, *pTW_IMAGEMEMXFER;

typedef struct {
    TW_UINT16 ColorSpace;
    TW_UINT32 SubSampling;
    TW_UINT16 NumComponents;
    TW_UINT16 RestartFrequency;
    TW_UINT16 QuantMap[4];
    TW_MEMORY QuantTable[4];
    TW_UINT16 HuffmanMap[4];
    TW_MEMORY HuffmanDC[2];
    TW_MEMORY HuffmanAC[2];
} TW_JPEGCOMPRESSION, *pTW_JPEGCOMPRESSION;

// Item is 32 bits whatever ItemType says, so a TW_FIX32 fits it exactly and narrower types use
// part of it; 2 + 4 makes the record 6 bytes.
typedef struct {
    TW_UINT16 ItemType;
    TW_UINT32 Item;
} TW_ONEVALUE, *pTW_ONEVALUE;

typedef struct {
    TW_UINT16 NumColors;
    TW_UINT16 PaletteType;
    TW_ELEMENT8 Colors[256];
} TW_PALETTE8, *pTW_PALETTE8;

// EOJ and Reserved name the same four bytes; Count plus the union makes six bytes with no padding.
typedef struct {
    TW_UINT16 Count;
    union {
        TW_UINT32 EOJ;
        TW_UINT32 Reserved;
    };
} TW_PENDINGXFERS, *pTW_PENDINGXFERS;

// All five values are TW_UINT32 whatever ItemType says, so a fixed-point range keeps its values'
// bits in these fields; 2 + 5 * 4 = 22 bytes.
typedef struct {
    TW_UINT16 ItemType;
    TW_UINT32 MinValue;
    TW_UINT32 MaxValue;
    TW_UINT32 StepSize;
    TW_UINT32 DefaultValue;
    TW_UINT32 CurrentValue;
} TW_RANGE, *pTW_RANGE;

typedef struct {
    TW_ELEMENT8 Response[1];
} TW_RGBRESPONSE, *pTW_RGBRESPONSE;

typedef struct {
    TW_STR255 FileName;
    TW_UINT16 Format;
    TW_INT16 VRefNum;
} TW_SETUPFILEXFER, *pTW_SETUPFILEXFER;

typedef struct {
    TW_UINT32 MinBufSize;
    TW_UINT32 MaxBufSize;
    TW_UINT32 Preferred;
} TW_SETUPMEMXFER, *pTW_SETUPMEMXFER;

// ConditionCode takes one of the TWCC_ values listed below.
typedef struct {
    TW_UINT16 ConditionCode;
    TW_UINT16 Reserved;
} TW_STATUS, *pTW_STATUS;

// The two flags are 16-bit TW_BOOLs, so hParent sits at offset 4 and the record is 8 or 12 bytes.
typedef struct {
    TW_BOOL ShowUI;
    TW_BOOL ModalUI;
    TW_HANDLE hParent;
} TW_USERINTERFACE, *pTW_USERINTERFACE;

#pragma pack(pop)

// ---- entry points -----------------------------------------------------------------------------
typedef TW_UINT16(PX_TWAIN_CALL* DSMENTRYPROC)(pTW_IDENTITY pOrigin, pTW_IDENTITY pDest, TW_UINT32 DG,
                                               TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF pData);
// The source's entry has no destination identity, unlike the manager's entry above, which takes
// both origin and destination.
typedef TW_UINT16(PX_TWAIN_CALL* DSENTRYPROC)(pTW_IDENTITY pOrigin, TW_UINT32 DG, TW_UINT16 DAT,
                                              TW_UINT16 MSG, TW_MEMREF pData);

// TWAIN 2: the source manager's entry point and memory functions, handed to a source that
// announces DF_DS2 with DG_CONTROL / DAT_ENTRYPOINT / MSG_SET.
typedef TW_HANDLE(PX_TWAIN_CALL* DSM_MEMALLOCATE)(TW_UINT32 size);
// The memory functions work as a set: a handle from DSM_MEMALLOCATE is locked to get a TW_MEMREF,
// unlocked after use and released with DSM_MEMFREE.
typedef void(PX_TWAIN_CALL* DSM_MEMFREE)(TW_HANDLE handle);
typedef TW_MEMREF(PX_TWAIN_CALL* DSM_MEMLOCK)(TW_HANDLE handle);
typedef void(PX_TWAIN_CALL* DSM_MEMUNLOCK)(TW_HANDLE handle);

#pragma pack(push, 2)
// Size holds sizeof(TW_ENTRYPOINT): 24 bytes on 32-bit (4 + 5 * 4) and 44 on x86-64 (4 + 5 * 8),
// because the packing caps alignment at 2 and the first pointer starts at offset 4.
typedef struct {
    TW_UINT32 Size;  // sizeof(TW_ENTRYPOINT)
    DSMENTRYPROC DSM_Entry;
    DSM_MEMALLOCATE DSM_MemAllocate;
    DSM_MEMFREE DSM_MemFree;
    DSM_MEMLOCK DSM_MemLock;
    DSM_MEMUNLOCK DSM_MemUnlock;
} TW_ENTRYPOINT, *pTW_ENTRYPOINT;
#pragma pack(pop)

// ---- container types --------------------------------------------------------------------------
#define TWON_ARRAY 3
#define TWON_ENUMERATION 4
#define TWON_ONEVALUE 5
#define TWON_RANGE 6
#define TWON_ICONID 962
#define TWON_DSMID 461
#define TWON_DSMCODEID 63
// The three don't-care values are all bits set at 8, 16 and 32 bits.
#define TWON_DONTCARE8 0xff
#define TWON_DONTCARE16 0xffff
#define TWON_DONTCARE32 0xffffffff

// ---- memory-transfer flags --------------------------------------------------------------------
#define TWMF_APPOWNS 0x0001
// The memory flags are distinct bits and are combined with bitwise OR.
#define TWMF_DSMOWNS 0x0002
#define TWMF_DSOWNS 0x0004
#define TWMF_POINTER 0x0008
#define TWMF_HANDLE 0x0010

// ---- palette types ----------------------------------------------------------------------------
#define TWPA_RGB 0
#define TWPA_GRAY 1
#define TWPA_CMY 2

// ---- item types -------------------------------------------------------------------------------
#define TWTY_INT8 0x0000
#define TWTY_INT16 0x0001
#define TWTY_INT32 0x0002
#define TWTY_UINT8 0x0003
#define TWTY_UINT16 0x0004
#define TWTY_UINT32 0x0005
#define TWTY_BOOL 0x0006
#define TWTY_FIX32 0x0007
#define TWTY_FRAME 0x0008
#define TWTY_STR32 0x0009
#define TWTY_STR64 0x000a
#define TWTY_STR128 0x000b
#define TWTY_STR255 0x000c

// ---- capability values ------------------------------------------------------------------------
#define TWBO_LSBFIRST 0
#define TWBO_MSBFIRST 1

#define TWBR_THRESHOLD 0
#define TWBR_HALFTONE 1
#define TWBR_CUSTHALFTONE 2
#define TWBR_DIFFUSION 3

#define TWCP_NONE 0
#define TWCP_PACKBITS 1
#define TWCP_GROUP31D 2
#define TWCP_GROUP31DEOL 3
#define TWCP_GROUP32D 4
#define TWCP_GROUP4 5
#define TWCP_JPEG 6
#define TWCP_LZW 7
#define TWCP_JBIG 8

#define TWFF_TIFF 0
#define TWFF_PICT 1
#define TWFF_BMP 2
#define TWFF_XBM 3
#define TWFF_JFIF 4

#define TWOR_ROT0 0
#define TWOR_ROT90 1
#define TWOR_ROT180 2
#define TWOR_ROT270 3
// The portrait and landscape names alias 0 and 3, so a switch listing a name and its alias fails
// to compile with a duplicate case label.
#define TWOR_PORTRAIT TWOR_ROT0
#define TWOR_LANDSCAPE TWOR_ROT270

#define TWPC_CHUNKY 0
#define TWPC_PLANAR 1

#define TWPF_CHOCOLATE 0
#define TWPF_VANILLA 1

// BW, GRAY and RGB have the numbers 0, 1 and 2, the same as ScanParams.pixelType's
// black-and-white, grey and colour.
#define TWPT_BW 0
#define TWPT_GRAY 1
#define TWPT_RGB 2
#define TWPT_PALETTE 3
#define TWPT_CMY 4
#define TWPT_CMYK 5
#define TWPT_YUV 6
#define TWPT_YUVK 7
#define TWPT_CIEXYZ 8

#define TWSS_NONE 0
#define TWSS_A4LETTER 1
#define TWSS_B5LETTER 2
#define TWSS_USLETTER 3
#define TWSS_USLEGAL 4
#define TWSS_A5 5
#define TWSS_B4 6
#define TWSS_B6 7

#define TWSX_NATIVE 0
#define TWSX_FILE 1
#define TWSX_MEMORY 2

#define TWUN_INCHES 0
#define TWUN_CENTIMETERS 1
#define TWUN_PICAS 2
#define TWUN_POINTS 3
#define TWUN_TWIPS 4
#define TWUN_PIXELS 5

// ---- country and language ---------------------------------------------------------------------
#define TWCY_USA 1
#define TWCY_CHINA 86
#define TWLG_USA 13
#define TWLG_CHINESE_SIMPLIFIED 41

// ---- data groups ------------------------------------------------------------------------------
#define DG_CONTROL 0x0001L
#define DG_IMAGE 0x0002L
#define DG_AUDIO 0x0004L

// TWAIN 2 flags in TW_IDENTITY.SupportedGroups: an application, a source manager and a
// source that speak TWAIN 2.
#define DF_DSM2 0x10000000L
#define DF_APP2 0x20000000L
#define DF_DS2 0x40000000L

// ---- data argument types ----------------------------------------------------------------------
#define DAT_NULL 0x0000
// Values from 0x8000 upward are outside the listed range; the same base appears for messages,
// capabilities, return codes and condition codes.
#define DAT_CUSTOMBASE 0x8000
#define DAT_CAPABILITY 0x0001
#define DAT_EVENT 0x0002
#define DAT_IDENTITY 0x0003
#define DAT_PARENT 0x0004
#define DAT_PENDINGXFERS 0x0005
#define DAT_SETUPMEMXFER 0x0006
#define DAT_SETUPFILEXFER 0x0007
#define DAT_STATUS 0x0008
#define DAT_USERINTERFACE 0x0009
#define DAT_XFERGROUP 0x000a
#define DAT_TWUNKIDENTITY 0x000b
#define DAT_CUSTOMDSDATA 0x000c
#define DAT_IMAGEINFO 0x0101
#define DAT_IMAGELAYOUT 0x0102
#define DAT_IMAGEMEMXFER 0x0103
#define DAT_IMAGENATIVEXFER 0x0104
#define DAT_IMAGEFILEXFER 0x0105
#define DAT_CIECOLOR 0x0106
#define DAT_GRAYRESPONSE 0x0107
#define DAT_RGBRESPONSE 0x0108
#define DAT_JPEGCOMPRESSION 0x0109
#define DAT_PALETTE8 0x010a
#define DAT_EXTIMAGEINFO 0x010b
#define DAT_ENTRYPOINT 0x0403

// ---- messages ---------------------------------------------------------------------------------
#define MSG_NULL 0x0000
#define MSG_CUSTOMBASE 0x8000
#define MSG_GET 0x0001
#define MSG_GETCURRENT 0x0002
#define MSG_GETDEFAULT 0x0003
#define MSG_GETFIRST 0x0004
#define MSG_GETNEXT 0x0005
#define MSG_SET 0x0006
#define MSG_RESET 0x0007
#define MSG_QUERYSUPPORT 0x0008
#define MSG_XFERREADY 0x0101
#define MSG_CLOSEDSREQ 0x0102
#define MSG_CLOSEDSOK 0x0103
#define MSG_CHECKSTATUS 0x0201
#define MSG_OPENDSM 0x0301
#define MSG_CLOSEDSM 0x0302
#define MSG_OPENDS 0x0401
#define MSG_CLOSEDS 0x0402
#define MSG_USERSELECT 0x0403
#define MSG_DISABLEDS 0x0501
#define MSG_ENABLEDS 0x0502
#define MSG_ENABLEDSUIONLY 0x0503
#define MSG_PROCESSEVENT 0x0601
#define MSG_ENDXFER 0x0701

// ---- capabilities -----------------------------------------------------------------------------
#define CAP_CUSTOMBASE 0x8000
#define CAP_XFERCOUNT 0x0001
#define ICAP_COMPRESSION 0x0100
#define ICAP_PIXELTYPE 0x0101
#define ICAP_UNITS 0x0102
#define ICAP_XFERMECH 0x0103
#define CAP_AUTHOR 0x1000
#define CAP_CAPTION 0x1001
#define CAP_FEEDERENABLED 0x1002
#define CAP_FEEDERLOADED 0x1003
#define CAP_TIMEDATE 0x1004
#define CAP_SUPPORTEDCAPS 0x1005
#define CAP_EXTENDEDCAPS 0x1006
#define CAP_AUTOFEED 0x1007
#define CAP_CLEARPAGE 0x1008
#define CAP_FEEDPAGE 0x1009
#define CAP_REWINDPAGE 0x100a
#define CAP_INDICATORS 0x100b
#define CAP_SUPPORTEDCAPSEXT 0x100c
#define CAP_PAPERDETECTABLE 0x100d
#define CAP_UICONTROLLABLE 0x100e
#define CAP_DEVICEONLINE 0x100f
#define CAP_AUTOSCAN 0x1010
#define CAP_THUMBNAILSENABLED 0x1011
#define CAP_DUPLEX 0x1012
#define CAP_DUPLEXENABLED 0x1013
#define CAP_ENABLEDSUIONLY 0x1014
#define CAP_CUSTOMDSDATA 0x1015
#define ICAP_AUTOBRIGHT 0x1100
#define ICAP_BRIGHTNESS 0x1101
#define ICAP_CONTRAST 0x1103
#define ICAP_CUSTHALFTONE 0x1104
#define ICAP_EXPOSURETIME 0x1105
#define ICAP_FILTER 0x1106
#define ICAP_FLASHUSED 0x1107
#define ICAP_GAMMA 0x1108
#define ICAP_HALFTONES 0x1109
#define ICAP_HIGHLIGHT 0x110a
#define ICAP_IMAGEFILEFORMAT 0x110c
#define ICAP_LAMPSTATE 0x110d
#define ICAP_LIGHTSOURCE 0x110e
#define ICAP_ORIENTATION 0x1110
#define ICAP_PHYSICALWIDTH 0x1111
#define ICAP_PHYSICALHEIGHT 0x1112
#define ICAP_SHADOW 0x1113
#define ICAP_FRAMES 0x1114
#define ICAP_XNATIVERESOLUTION 0x1116
#define ICAP_YNATIVERESOLUTION 0x1117
#define ICAP_XRESOLUTION 0x1118
#define ICAP_YRESOLUTION 0x1119
#define ICAP_MAXFRAMES 0x111a
#define ICAP_TILES 0x111b
#define ICAP_BITORDER 0x111c
#define ICAP_CCITTKFACTOR 0x111d
#define ICAP_LIGHTPATH 0x111e
#define ICAP_PIXELFLAVOR 0x111f
#define ICAP_PLANARCHUNKY 0x1120
#define ICAP_ROTATION 0x1121
#define ICAP_SUPPORTEDSIZES 0x1122
#define ICAP_THRESHOLD 0x1123
#define ICAP_XSCALING 0x1124
#define ICAP_YSCALING 0x1125
#define ICAP_BITORDERCODES 0x1126
#define ICAP_PIXELFLAVORCODES 0x1127
#define ICAP_JPEGPIXELTYPE 0x1128
#define ICAP_TIMEFILL 0x112a
#define ICAP_BITDEPTH 0x112b
#define ICAP_BITDEPTHREDUCTION 0x112c
#define ICAP_UNDEFINEDIMAGESIZE 0x112d
#define ICAP_IMAGEDATASET 0x112e
#define ICAP_EXTIMAGEINFO 0x112f
#define ICAP_MINIMUMHEIGHT 0x1130
#define ICAP_MINIMUMWIDTH 0x1131

// ---- return codes -----------------------------------------------------------------------------
#define TWRC_CUSTOMBASE 0x8000
// A call answering TWRC_FAILURE leaves its reason to be read as a condition code through
// DAT_STATUS.
#define TWRC_SUCCESS 0
#define TWRC_FAILURE 1
#define TWRC_CHECKSTATUS 2
#define TWRC_CANCEL 3
#define TWRC_DSEVENT 4
#define TWRC_NOTDSEVENT 5
#define TWRC_XFERDONE 6
#define TWRC_ENDOFLIST 7
#define TWRC_INFONOTSUPPORTED 8
#define TWRC_DATANOTAVAILABLE 9

// ---- condition codes --------------------------------------------------------------------------
#define TWCC_CUSTOMBASE 0x8000
#define TWCC_SUCCESS 0
#define TWCC_BUMMER 1
#define TWCC_LOWMEMORY 2
#define TWCC_NODS 3
#define TWCC_MAXCONNECTIONS 4
#define TWCC_OPERATIONERROR 5
#define TWCC_BADCAP 6
#define TWCC_BADPROTOCOL 9
#define TWCC_BADVALUE 10
#define TWCC_SEQERROR 11
#define TWCC_BADDEST 12
#define TWCC_CAPUNSUPPORTED 13
#define TWCC_CAPBADOPERATION 14
#define TWCC_CAPSEQERROR 15

// ---- query-support flags ----------------------------------------------------------------------
#define TWQC_GET 0x0001
// The query-support flags are bits, so a capability answering all five reports 0x001F.
#define TWQC_SET 0x0002
#define TWQC_GETDEFAULT 0x0004
#define TWQC_GETCURRENT 0x0008
#define TWQC_RESET 0x0010

#ifdef __cplusplus
}  // extern "C"

// The layouts per architecture: pointer-sized handles, 2-byte packing.
static_assert(sizeof(TW_IDENTITY) == 156, "TW_IDENTITY is 156 bytes");
// These four sizes do not depend on pointer width and hold on every build.
static_assert(sizeof(TW_ONEVALUE) == 6, "TW_ONEVALUE is 6 bytes");
static_assert(sizeof(TW_RANGE) == 22, "TW_RANGE is 22 bytes");
static_assert(sizeof(TW_IMAGEINFO) == 42, "TW_IMAGEINFO is 42 bytes");
#if UINTPTR_MAX == 0xFFFFFFFFu
// Each record here holds one pointer of 4 bytes, except TW_ENTRYPOINT with five.
static_assert(sizeof(TW_CAPABILITY) == 8, "TW_CAPABILITY is 8 bytes");
static_assert(sizeof(TW_EVENT) == 6, "TW_EVENT is 6 bytes");
static_assert(sizeof(TW_ENTRYPOINT) == 24, "TW_ENTRYPOINT is 24 bytes");
static_assert(sizeof(TW_MEMORY) == 12, "TW_MEMORY is 12 bytes");
static_assert(sizeof(TW_IMAGEMEMXFER) == 38, "TW_IMAGEMEMXFER is 38 bytes");
static_assert(sizeof(TW_USERINTERFACE) == 8, "TW_USERINTERFACE is 8 bytes");
static_assert(sizeof(TW_UINTPTR) == 4, "a native transfer's handle is 4 bytes");
#else  // x86-64 Windows, and the portable code on a 64-bit host
// The same records with 8-byte pointers at 2-byte alignment: each grows by 4 bytes per pointer,
// TW_ENTRYPOINT by 20.
static_assert(sizeof(TW_CAPABILITY) == 12, "TW_CAPABILITY is 12 bytes");
static_assert(sizeof(TW_EVENT) == 10, "TW_EVENT is 10 bytes");
static_assert(sizeof(TW_ENTRYPOINT) == 44, "TW_ENTRYPOINT is 44 bytes");
static_assert(sizeof(TW_MEMORY) == 16, "TW_MEMORY is 16 bytes");
static_assert(offsetof(TW_MEMORY, TheMem) == 8, "TheMem at offset 8");
static_assert(sizeof(TW_IMAGEMEMXFER) == 42, "TW_IMAGEMEMXFER is 42 bytes");
static_assert(offsetof(TW_IMAGEMEMXFER, Memory) == 26, "Memory at offset 26");
static_assert(sizeof(TW_USERINTERFACE) == 12, "TW_USERINTERFACE is 12 bytes");
static_assert(sizeof(TW_UINTPTR) == 8, "a native transfer's handle is 8 bytes");
#endif
#endif
