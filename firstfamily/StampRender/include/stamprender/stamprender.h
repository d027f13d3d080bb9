/* StampRender: the endorsement canvas module. Lines of text in chosen fonts and pictures are
 * drawn into layers of an 8-bit grayscale canvas (0 black, 255 white); the device core takes a
 * composed raster of chosen layers out of it. The factory's canvas is 2800 x 900 pixels with
 * three layers.
 *
 * The graphics device interface of the original is a small layer of our own: StampSurface is an
 * 8-bit bitmap (it stands for a drawing context and for a bitmap handle), fonts are FreeType
 * faces found by family name among the installed fonts (KJ_FONT_DIR, else /usr/share/fonts);
 * the Windows faces Arial, MS Shell Dlg, Courier New and Times New Roman resolve to DejaVu Sans,
 * Sans, Sans Mono and Serif. The context has 96 dots per inch, as a screen context has.
 *
 * Coordinates: layers are addressed top-down; with the direction flag 1 (the start value) the
 * origin's y counts from the lower edge (a line starts at canvas height - origin y).
 *
 * Buffers handed out (TakeImage's pixels, operations 31-33, 40, 43) are global memory blocks
 * (platform/win/global_memory.h); ReleaseImage frees the record's, GlobalFree the others.
 *
 * Thread safety: operations 1 to 8 take the instance's lock; the others take none.
 */
#ifndef STAMPRENDER_STAMPRENDER_H
#define STAMPRENDER_STAMPRENDER_H

#include <stddef.h>
#include <stdint.h>

#include "parthub/module.h"

#ifdef __cplusplus
extern "C" {
#endif

/* An 8-bit bitmap: rows top-down, each `stride` bytes (the width rounded up to 4). */
typedef struct StampSurface {
  int32_t width;
  int32_t height;
  int32_t stride;
  uint8_t *pixels;
} StampSurface;

/* A new white surface, or NULL (a size of 0 or less, or above 1 GiB). */
StampSurface *StampSurfaceCreate(int32_t width, int32_t height);
void StampSurfaceDestroy(StampSurface *surface);

typedef struct TextStyle {
  const char *face;     /* zero-terminated ANSI face name */
  int32_t sizeMode;     /* 0: size in points; else width (low 16 bits), height (high 16), pixels */
  int32_t size;
  int32_t unused;
  int32_t bold;
  int32_t reverse;      /* white text on black */
  int32_t italic;
  int32_t underline;
} TextStyle;

typedef struct TextAttributes {
  int32_t bold;
  int32_t italic;
  int32_t reverse;
  int32_t underline;
} TextAttributes;

typedef struct FontRequest {
  const char *face;
  int32_t sizeMode;
  int32_t size;
} FontRequest;

/* The logical font of the original, as far as this module uses it. */
typedef struct LogFont {
  int32_t height; /* < 0: character height in pixels; > 0: cell height */
  int32_t width;  /* 0: the face's own proportions */
  int32_t weight; /* 0 or 400 normal, 700 bold */
  uint8_t italic;
  uint8_t underline;
  uint8_t charSet;
  char faceName[32];
} LogFont;

/* A packed device-independent bitmap's header (BITMAPINFOHEADER), followed by its palette. */
typedef struct StampBitmapInfo {
  uint32_t size;        /* 40 */
  int32_t width;
  int32_t height;       /* > 0 bottom-up, < 0 top-down */
  uint16_t planes;      /* 1 */
  uint16_t bitCount;    /* 1, 8 or 24 */
  uint32_t compression; /* 0 */
  uint32_t sizeImage;
  int32_t xPelsPerMeter;
  int32_t yPelsPerMeter;
  uint32_t clrUsed;
  uint32_t clrImportant;
  uint8_t palette[256][4]; /* blue, green, red, reserved */
} StampBitmapInfo;

/* What TakeImage fills (60 bytes; the other bytes are left as they were). */
typedef struct ImageRecord {
  uint8_t reserved0[12];
  uint32_t rowBytes;   /* the width rounded up to a multiple of 4 */
  uint32_t rows;
  uint32_t xDpi;       /* 203 */
  uint32_t yDpi;       /* 203 */
  uint32_t planes;     /* 1 */
  uint32_t zero;       /* 0 */
  uint8_t reserved36[16];
  uint32_t pixels;     /* global memory block: 8-bit gray, rows top-down */
  uint32_t pixelBytes; /* rowBytes * rows */
} ImageRecord;

/* Raster operations of BlitToLayer. */
enum {
  STAMP_SRCCOPY = 0x00CC0020,
  STAMP_SRCAND = 0x008800C6,
  STAMP_SRCPAINT = 0x00EE0086,
  STAMP_NOTSRCCOPY = 0x00330008,
  STAMP_BLACKNESS = 0x00000042,
  STAMP_WHITENESS = 0x00FF0062
};

typedef struct StampRenderCanvas StampRenderCanvas;
typedef StampRenderCanvas SRC;
typedef struct StampRenderCanvasOperations {
  int32_t (*SetPosition)(SRC *self, const int32_t pos[2]);                                  /* 1 */
  int32_t (*SetImageSize)(SRC *self, const int32_t size[2]);                                /* 2 */
  int32_t (*BeginText)(SRC *self, int32_t layer);                                           /* 3 */
  int32_t (*EndText)(SRC *self);                                                            /* 4 */
  int32_t (*PrintText)(SRC *self, const char *text, const TextStyle *style);                /* 5 */
  int32_t (*PutImage)(SRC *self, const StampBitmapInfo *info, const void *bits);            /* 6 */
  int32_t (*ClearCurrentLayer)(SRC *self);                                                  /* 7 */
  int32_t (*TakeImage)(SRC *self, ImageRecord *out, int32_t width, int32_t height, int32_t count,
                       const int32_t *layers);                                              /* 8 */
  int32_t (*ReleaseImage)(SRC *self, ImageRecord *record);                                  /* 9 */
  void (*Destroy)(SRC *self, int32_t flags);                                                /* 10 */
  int32_t (*Init)(SRC *self, int32_t width, int32_t height, int32_t layers);                /* 11 */
  void (*SetOriginY)(SRC *self, int32_t y);                                                 /* 12 */
  void (*SetOriginX)(SRC *self, int32_t x);                                                 /* 13 */
  void (*SetDirection)(SRC *self, int32_t direction);                                       /* 14 */
  int32_t (*SelectFont)(SRC *self, const FontRequest *request);                             /* 15 */
  void (*ClearAllLayers)(SRC *self);                                                        /* 16 */
  void (*SetTextMode)(SRC *self, int32_t on);                                               /* 17 */
  int32_t (*IsTextMode)(SRC *self);                                                         /* 18 */
  void (*ResetLine)(SRC *self);                                                             /* 19 */
  int32_t (*SelectLayer)(SRC *self, int32_t index);                                         /* 20 */
  void (*DrawRun)(SRC *self, const char *text, int32_t length, const TextAttributes *attributes); /* 21 */
  void (*PutPackedDib)(SRC *self, const StampBitmapInfo *info, const void *bits);           /* 22 */
  void (*PutBitmap)(SRC *self, const StampSurface *bitmap);                                 /* 23 */
  void (*PutFromDc)(SRC *self, const StampSurface *context, int32_t width, int32_t height); /* 24 */
  void (*FillCurrentLayer)(SRC *self);                                                      /* 25 */
  void (*TabStop)(SRC *self);                                                               /* 26 */
  void (*CarriageReturn)(SRC *self);                                                        /* 27 */
  void (*LineFeed)(SRC *self);                                                              /* 28 */
  void (*ClearLayerAt)(SRC *self, int32_t index);                                           /* 29 */
  int32_t (*BlitToLayer)(SRC *self, int32_t index, int32_t x, int32_t y, int32_t width,
                         int32_t height, const StampSurface *source, int32_t sx, int32_t sy,
                         uint32_t rop);                                                     /* 30 */
  uint32_t (*GetLayerImage)(SRC *self, int32_t *width, int32_t height, int32_t index);     /* 31 */
  uint32_t (*GetComposedImage)(SRC *self, int32_t *width, int32_t height, int32_t count,
                               const int32_t *layers);                                      /* 32 */
  uint32_t (*GetAllLayersImage)(SRC *self, int32_t *width, int32_t height);                /* 33 */
  void (*BeginLine)(SRC *self);                                                             /* 34 */
  void (*MoveToRunStart)(SRC *self);                                                        /* 35 */
  void (*ClearStrip)(SRC *self);                                                            /* 36 */
  void (*FinishPiece)(SRC *self);                                                           /* 37 */
  void (*OutputRun)(SRC *self, const char *text, int32_t length);                           /* 38 */
  int32_t (*FitRun)(SRC *self, const char *text, int32_t length);                           /* 39 */
  uint32_t (*ExtractImage)(SRC *self, const StampSurface *bitmap, int32_t *width, int32_t height); /* 40 */
  void (*StretchFromDc)(SRC *self, const StampSurface *context, int32_t width, int32_t height); /* 41 */
  void (*UpdatePen)(SRC *self);                                                             /* 42 */
  uint32_t (*AllocImage)(SRC *self, int32_t *width, int32_t height);                        /* 43 */
  void (*BuildLogFont)(SRC *self, LogFont *out, const TextAttributes *attributes);          /* 44 */
  void (*ReadMetrics)(SRC *self);                                                           /* 45 */
  void (*BuildDibHeader)(SRC *self);                                                        /* 46 */
  void (*FreeDibHeader)(SRC *self);                                                         /* 47 */
  StampSurface *(*CreateDib)(SRC *self, int32_t width, int32_t height);                     /* 48 */
} StampRenderCanvasOperations;
struct StampRenderCanvas {
  const StampRenderCanvasOperations *operations;
};

#ifdef __cplusplus
}
PARTHUB_TABLE_HAS(StampRenderCanvasOperations, 48);
PARTHUB_OPERATION_AT(StampRenderCanvasOperations, Destroy, 10);
PARTHUB_OPERATION_AT(StampRenderCanvasOperations, Init, 11);
PARTHUB_OPERATION_AT(StampRenderCanvasOperations, CreateDib, 48);
static_assert(sizeof(ImageRecord) == 60);
static_assert(offsetof(ImageRecord, rowBytes) == 12);
static_assert(offsetof(ImageRecord, pixels) == 52);
static_assert(offsetof(ImageRecord, pixelBytes) == 56);
static_assert(sizeof(TextAttributes) == 16);
static_assert(offsetof(StampBitmapInfo, palette) == 40);
#endif

#endif /* STAMPRENDER_STAMPRENDER_H */
