// Names checked by twain_header_test: each constant's value and each structure's
// size and field offsets. Included by two translation units, one seeing our
// px/twain.h and one seeing the independent reference header.
#define PX_TWAIN_CONSTANTS(C)                                                                   \
    C(TWON_ARRAY) C(TWON_ENUMERATION) C(TWON_ONEVALUE) C(TWON_RANGE) C(TWON_ICONID)             \
    C(TWON_DSMID) C(TWON_DSMCODEID) C(TWON_DONTCARE8) C(TWON_DONTCARE16) C(TWON_DONTCARE32)     \
    C(TWMF_APPOWNS) C(TWMF_DSMOWNS) C(TWMF_DSOWNS) C(TWMF_POINTER) C(TWMF_HANDLE)               \
    C(TWPA_RGB) C(TWPA_GRAY) C(TWPA_CMY)                                                        \
    C(TWTY_INT8) C(TWTY_INT16) C(TWTY_INT32) C(TWTY_UINT8) C(TWTY_UINT16) C(TWTY_UINT32)        \
    C(TWTY_BOOL) C(TWTY_FIX32) C(TWTY_FRAME) C(TWTY_STR32) C(TWTY_STR64) C(TWTY_STR128)         \
    C(TWTY_STR255)                                                                              \
    C(TWBO_LSBFIRST) C(TWBO_MSBFIRST)                                                           \
    C(TWBR_THRESHOLD) C(TWBR_HALFTONE) C(TWBR_CUSTHALFTONE) C(TWBR_DIFFUSION)                   \
    C(TWCP_NONE) C(TWCP_PACKBITS) C(TWCP_GROUP31D) C(TWCP_GROUP31DEOL) C(TWCP_GROUP32D)         \
    C(TWCP_GROUP4) C(TWCP_JPEG) C(TWCP_LZW) C(TWCP_JBIG)                                        \
    C(TWFF_TIFF) C(TWFF_PICT) C(TWFF_BMP) C(TWFF_XBM) C(TWFF_JFIF)                              \
    C(TWOR_ROT0) C(TWOR_ROT90) C(TWOR_ROT180) C(TWOR_ROT270) C(TWOR_PORTRAIT) C(TWOR_LANDSCAPE) \
    C(TWPC_CHUNKY) C(TWPC_PLANAR) C(TWPF_CHOCOLATE) C(TWPF_VANILLA)                             \
    C(TWPT_BW) C(TWPT_GRAY) C(TWPT_RGB) C(TWPT_PALETTE) C(TWPT_CMY) C(TWPT_CMYK) C(TWPT_YUV)    \
    C(TWPT_YUVK) C(TWPT_CIEXYZ)                                                                 \
    C(TWSS_NONE) C(TWSS_A4LETTER) C(TWSS_B5LETTER) C(TWSS_USLETTER) C(TWSS_USLEGAL) C(TWSS_A5)  \
    C(TWSS_B4) C(TWSS_B6)                                                                       \
    C(TWSX_NATIVE) C(TWSX_FILE) C(TWSX_MEMORY)                                                  \
    C(TWUN_INCHES) C(TWUN_CENTIMETERS) C(TWUN_PICAS) C(TWUN_POINTS) C(TWUN_TWIPS) C(TWUN_PIXELS)\
    C(TWCY_USA) C(TWCY_CHINA) C(TWLG_USA) C(TWLG_CHINESE_SIMPLIFIED)                            \
    C(DG_CONTROL) C(DG_IMAGE) C(DG_AUDIO)                                                       \
    C(DAT_NULL) C(DAT_CUSTOMBASE) C(DAT_CAPABILITY) C(DAT_EVENT) C(DAT_IDENTITY) C(DAT_PARENT)  \
    C(DAT_PENDINGXFERS) C(DAT_SETUPMEMXFER) C(DAT_SETUPFILEXFER) C(DAT_STATUS)                  \
    C(DAT_USERINTERFACE) C(DAT_XFERGROUP) C(DAT_TWUNKIDENTITY) C(DAT_CUSTOMDSDATA)              \
    C(DAT_IMAGEINFO) C(DAT_IMAGELAYOUT) C(DAT_IMAGEMEMXFER) C(DAT_IMAGENATIVEXFER)              \
    C(DAT_IMAGEFILEXFER) C(DAT_CIECOLOR) C(DAT_GRAYRESPONSE) C(DAT_RGBRESPONSE)                 \
    C(DAT_JPEGCOMPRESSION) C(DAT_PALETTE8) C(DAT_EXTIMAGEINFO) C(DAT_ENTRYPOINT) C(DF_DS2)      \
    C(MSG_NULL) C(MSG_CUSTOMBASE) C(MSG_GET) C(MSG_GETCURRENT) C(MSG_GETDEFAULT)                \
    C(MSG_GETFIRST) C(MSG_GETNEXT) C(MSG_SET) C(MSG_RESET) C(MSG_QUERYSUPPORT)                  \
    C(MSG_XFERREADY) C(MSG_CLOSEDSREQ) C(MSG_CLOSEDSOK) C(MSG_CHECKSTATUS) C(MSG_OPENDSM)       \
    C(MSG_CLOSEDSM) C(MSG_OPENDS) C(MSG_CLOSEDS) C(MSG_USERSELECT) C(MSG_DISABLEDS)             \
    C(MSG_ENABLEDS) C(MSG_ENABLEDSUIONLY) C(MSG_PROCESSEVENT) C(MSG_ENDXFER)                    \
    C(CAP_CUSTOMBASE) C(CAP_XFERCOUNT) C(ICAP_COMPRESSION) C(ICAP_PIXELTYPE) C(ICAP_UNITS)      \
    C(ICAP_XFERMECH) C(CAP_AUTHOR) C(CAP_CAPTION) C(CAP_FEEDERENABLED) C(CAP_FEEDERLOADED)      \
    C(CAP_TIMEDATE) C(CAP_SUPPORTEDCAPS) C(CAP_EXTENDEDCAPS) C(CAP_AUTOFEED) C(CAP_CLEARPAGE)   \
    C(CAP_FEEDPAGE) C(CAP_REWINDPAGE) C(CAP_INDICATORS) C(CAP_SUPPORTEDCAPSEXT)                 \
    C(CAP_PAPERDETECTABLE) C(CAP_UICONTROLLABLE) C(CAP_DEVICEONLINE) C(CAP_AUTOSCAN)            \
    C(CAP_THUMBNAILSENABLED) C(CAP_DUPLEX) C(CAP_DUPLEXENABLED) C(CAP_ENABLEDSUIONLY)           \
    C(CAP_CUSTOMDSDATA) C(ICAP_AUTOBRIGHT) C(ICAP_BRIGHTNESS) C(ICAP_CONTRAST)                  \
    C(ICAP_CUSTHALFTONE) C(ICAP_EXPOSURETIME) C(ICAP_FILTER) C(ICAP_FLASHUSED) C(ICAP_GAMMA)    \
    C(ICAP_HALFTONES) C(ICAP_HIGHLIGHT) C(ICAP_IMAGEFILEFORMAT) C(ICAP_LAMPSTATE)               \
    C(ICAP_LIGHTSOURCE) C(ICAP_ORIENTATION) C(ICAP_PHYSICALWIDTH) C(ICAP_PHYSICALHEIGHT)        \
    C(ICAP_SHADOW) C(ICAP_FRAMES) C(ICAP_XNATIVERESOLUTION) C(ICAP_YNATIVERESOLUTION)           \
    C(ICAP_XRESOLUTION) C(ICAP_YRESOLUTION) C(ICAP_MAXFRAMES) C(ICAP_TILES) C(ICAP_BITORDER)    \
    C(ICAP_CCITTKFACTOR) C(ICAP_LIGHTPATH) C(ICAP_PIXELFLAVOR) C(ICAP_PLANARCHUNKY)             \
    C(ICAP_ROTATION) C(ICAP_SUPPORTEDSIZES) C(ICAP_THRESHOLD) C(ICAP_XSCALING) C(ICAP_YSCALING) \
    C(ICAP_BITORDERCODES) C(ICAP_PIXELFLAVORCODES) C(ICAP_JPEGPIXELTYPE) C(ICAP_TIMEFILL)       \
    C(ICAP_BITDEPTH) C(ICAP_BITDEPTHREDUCTION) C(ICAP_UNDEFINEDIMAGESIZE) C(ICAP_IMAGEDATASET)  \
    C(ICAP_EXTIMAGEINFO) C(ICAP_MINIMUMHEIGHT) C(ICAP_MINIMUMWIDTH)                             \
    C(TWRC_CUSTOMBASE) C(TWRC_SUCCESS) C(TWRC_FAILURE) C(TWRC_CHECKSTATUS) C(TWRC_CANCEL)       \
    C(TWRC_DSEVENT) C(TWRC_NOTDSEVENT) C(TWRC_XFERDONE) C(TWRC_ENDOFLIST)                       \
    C(TWRC_INFONOTSUPPORTED) C(TWRC_DATANOTAVAILABLE)                                           \
    C(TWCC_CUSTOMBASE) C(TWCC_SUCCESS) C(TWCC_BUMMER) C(TWCC_LOWMEMORY) C(TWCC_NODS)            \
    C(TWCC_MAXCONNECTIONS) C(TWCC_OPERATIONERROR) C(TWCC_BADCAP) C(TWCC_BADPROTOCOL)            \
    C(TWCC_BADVALUE) C(TWCC_SEQERROR) C(TWCC_BADDEST) C(TWCC_CAPUNSUPPORTED)                    \
    C(TWCC_CAPBADOPERATION) C(TWCC_CAPSEQERROR)                                                 \
    C(TWQC_GET) C(TWQC_SET) C(TWQC_GETDEFAULT) C(TWQC_GETCURRENT) C(TWQC_RESET)

// S(type) gives the size, F(type, field) an offset.
#define PX_TWAIN_LAYOUTS(S, F)                                                                  \
    S(TW_FIX32) F(TW_FIX32, Whole) F(TW_FIX32, Frac)                                            \
    S(TW_FRAME) F(TW_FRAME, Left) F(TW_FRAME, Top) F(TW_FRAME, Right) F(TW_FRAME, Bottom)       \
    S(TW_DECODEFUNCTION) F(TW_DECODEFUNCTION, StartIn) F(TW_DECODEFUNCTION, SampleCount)        \
    S(TW_TRANSFORMSTAGE) F(TW_TRANSFORMSTAGE, Decode) F(TW_TRANSFORMSTAGE, Mix)                 \
    S(TW_ARRAY) F(TW_ARRAY, ItemType) F(TW_ARRAY, NumItems) F(TW_ARRAY, ItemList)               \
    S(TW_AUDIOINFO) F(TW_AUDIOINFO, Reserved)                                                   \
    S(TW_CAPABILITY) F(TW_CAPABILITY, Cap) F(TW_CAPABILITY, ConType) F(TW_CAPABILITY, hContainer)\
    S(TW_CIEPOINT) F(TW_CIEPOINT, Z)                                                            \
    S(TW_CIECOLOR) F(TW_CIECOLOR, ColorSpace) F(TW_CIECOLOR, LowEndian)                         \
    F(TW_CIECOLOR, DeviceDependent) F(TW_CIECOLOR, VersionNumber) F(TW_CIECOLOR, StageABC)      \
    F(TW_CIECOLOR, StageLMN) F(TW_CIECOLOR, WhitePoint) F(TW_CIECOLOR, BlackPoint)              \
    F(TW_CIECOLOR, WhitePaper) F(TW_CIECOLOR, BlackInk) F(TW_CIECOLOR, Samples)                 \
    S(TW_CUSTOMDSDATA) F(TW_CUSTOMDSDATA, hData)                                                \
    S(TW_ELEMENT8) F(TW_ELEMENT8, Channel3)                                                     \
    S(TW_ENUMERATION) F(TW_ENUMERATION, NumItems) F(TW_ENUMERATION, CurrentIndex)               \
    F(TW_ENUMERATION, DefaultIndex) F(TW_ENUMERATION, ItemList)                                 \
    S(TW_EVENT) F(TW_EVENT, pEvent) F(TW_EVENT, TWMessage)                                      \
    S(TW_ENTRYPOINT) F(TW_ENTRYPOINT, DSM_Entry) F(TW_ENTRYPOINT, DSM_MemAllocate)              \
    F(TW_ENTRYPOINT, DSM_MemFree) F(TW_ENTRYPOINT, DSM_MemLock) F(TW_ENTRYPOINT, DSM_MemUnlock) \
    S(TW_GRAYRESPONSE) S(TW_RGBRESPONSE)                                                        \
    S(TW_VERSION) F(TW_VERSION, MinorNum) F(TW_VERSION, Language) F(TW_VERSION, Country)        \
    F(TW_VERSION, Info)                                                                         \
    S(TW_IDENTITY) F(TW_IDENTITY, Id) F(TW_IDENTITY, Version) F(TW_IDENTITY, ProtocolMajor)     \
    F(TW_IDENTITY, ProtocolMinor) F(TW_IDENTITY, SupportedGroups) F(TW_IDENTITY, Manufacturer)  \
    F(TW_IDENTITY, ProductFamily) F(TW_IDENTITY, ProductName)                                   \
    S(TW_IMAGEINFO) F(TW_IMAGEINFO, XResolution) F(TW_IMAGEINFO, YResolution)                   \
    F(TW_IMAGEINFO, ImageWidth) F(TW_IMAGEINFO, ImageLength) F(TW_IMAGEINFO, SamplesPerPixel)   \
    F(TW_IMAGEINFO, BitsPerSample) F(TW_IMAGEINFO, BitsPerPixel) F(TW_IMAGEINFO, Planar)        \
    F(TW_IMAGEINFO, PixelType) F(TW_IMAGEINFO, Compression)                                     \
    S(TW_IMAGELAYOUT) F(TW_IMAGELAYOUT, Frame) F(TW_IMAGELAYOUT, DocumentNumber)                \
    F(TW_IMAGELAYOUT, PageNumber) F(TW_IMAGELAYOUT, FrameNumber)                                \
    S(TW_MEMORY) F(TW_MEMORY, Flags) F(TW_MEMORY, Length) F(TW_MEMORY, TheMem)                  \
    S(TW_IMAGEMEMXFER) F(TW_IMAGEMEMXFER, Compression) F(TW_IMAGEMEMXFER, BytesPerRow)          \
    F(TW_IMAGEMEMXFER, Columns) F(TW_IMAGEMEMXFER, Rows) F(TW_IMAGEMEMXFER, XOffset)            \
    F(TW_IMAGEMEMXFER, YOffset) F(TW_IMAGEMEMXFER, BytesWritten) F(TW_IMAGEMEMXFER, Memory)     \
    S(TW_JPEGCOMPRESSION) F(TW_JPEGCOMPRESSION, SubSampling) F(TW_JPEGCOMPRESSION, QuantTable)  \
    F(TW_JPEGCOMPRESSION, HuffmanMap) F(TW_JPEGCOMPRESSION, HuffmanAC)                          \
    S(TW_ONEVALUE) F(TW_ONEVALUE, ItemType) F(TW_ONEVALUE, Item)                                \
    S(TW_PALETTE8) F(TW_PALETTE8, PaletteType) F(TW_PALETTE8, Colors)                           \
    S(TW_PENDINGXFERS) F(TW_PENDINGXFERS, Count)                                                \
    S(TW_RANGE) F(TW_RANGE, MinValue) F(TW_RANGE, MaxValue) F(TW_RANGE, StepSize)               \
    F(TW_RANGE, DefaultValue) F(TW_RANGE, CurrentValue)                                         \
    S(TW_SETUPFILEXFER) F(TW_SETUPFILEXFER, Format) F(TW_SETUPFILEXFER, VRefNum)                \
    S(TW_SETUPMEMXFER) F(TW_SETUPMEMXFER, MaxBufSize) F(TW_SETUPMEMXFER, Preferred)             \
    S(TW_STATUS) F(TW_STATUS, Reserved)                                                         \
    S(TW_USERINTERFACE) F(TW_USERINTERFACE, ModalUI) F(TW_USERINTERFACE, hParent)
