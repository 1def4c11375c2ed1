/* The entropy profile and the byte histogram as an image: SVG written as
 * text, PNG drawn into a raster and encoded by libpng. Both share one
 * geometry, so that the two forms show the same chart. */
#include <errno.h>
#include <inttypes.h>
#include <math.h>
#include <png.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "byte_profile.h"
#include "cli.h"

/* The geometry: two panels of the same width, one bar of the histogram
 * every three pixels. */
enum {
  /* The plot area spans x from 60 to 828, leaving 20 pixels on the right. The panels span y from
     40 to 240 and from 300 to 500; the gaps hold the labels. */
  WIDTH = 848, HEIGHT = 540,
  LEFT = 60, PLOT_W = 768,
  PROFILE_TOP = 40, PROFILE_H = 200,
  HIST_TOP = 300, HIST_H = 200,
  /* 768 / 256 = 3. PLOT_W must stay a multiple of 256, or the integer division leaves the bars
     short of the right edge. */
  BAR_W = PLOT_W / 256,
};

/* The height of a histogram bar, on a log scale: a value that occurs once
 * still shows. */
static double bar_height(uint64_t count, uint64_t max) {
  /* A zero maximum would divide zero by zero. With a maximum of 1,000,000, a count of 1 gives 200
     * 0.693 / 13.8, about 10 pixels; a linear scale would give 0.0002. */
  if (count == 0 || max == 0) return 0.0;
  return HIST_H * log1p((double)count) / log1p((double)max);
}

static uint64_t max_count(const struct byte_profile *p) {
  uint64_t max = 0;
  for (int v = 0; v < 256; ++v)
    if (p->counts[v] > max) max = p->counts[v];
  return max;
}

/* Where block k's point of the profile lies, at the middle of its bytes. */
static double profile_x(const struct byte_profile *p, int k) {
  /* An empty file has no length to divide by, so its points fall on the left edge. */
  if (p->size == 0) return LEFT;
  /* Reads block_start[k + 1], so the array needs one entry more than there are blocks. In a file
     of 1000 bytes, a block from 0 to 100 has its middle at 50 and lands at 60 + 768 * 0.05 = 98.4. */
  double mid = ((double)p->block_start[k] + (double)p->block_start[k + 1]) / 2.0;
  return LEFT + PLOT_W * mid / (double)p->size;
}

/* Image y grows downwards, so 8 bits lie at the top (40), 6 bits at 90 and 0 bits at the bottom
   (240). */
static double profile_y(double bits) { return PROFILE_TOP + PROFILE_H * (1.0 - bits / 8.0); }

/* ---- SVG ---- */

static int write_svg(FILE *f, const struct byte_profile *p) {
  uint64_t max = max_count(p);
  fprintf(f, "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\" "
             "font-family=\"sans-serif\" font-size=\"12\">\n", WIDTH, HEIGHT, WIDTH, HEIGHT);
  fprintf(f, "<rect width=\"%d\" height=\"%d\" fill=\"white\"/>\n", WIDTH, HEIGHT);
  fprintf(f, "<text x=\"%d\" y=\"%d\" font-size=\"14\">entropy along the file, bits per byte "
             "(whole file %.4f, %" PRId64 " bytes)</text>\n", LEFT, PROFILE_TOP - 14, p->entropy_all, p->size);
  /* Later SVG elements cover earlier ones, so the grid comes before the profile. */
  for (int bits = 0; bits <= 8; bits += 2) {
    double y = profile_y(bits);
    fprintf(f, "<line x1=\"%d\" y1=\"%.1f\" x2=\"%d\" y2=\"%.1f\" stroke=\"#ddd\"/>\n", LEFT, y, LEFT + PLOT_W, y);
    fprintf(f, "<text x=\"%d\" y=\"%.1f\" text-anchor=\"end\">%d</text>\n", LEFT - 6, y + 4, bits);
  }
  if (p->blocks > 0) {
    /* The outline starts on the baseline under the first point and ends on it under the last, so
       closing the polygon runs along the baseline. With one block it collapses to a vertical line. */
    fprintf(f, "<polygon fill=\"#9ecae1\" stroke=\"#3182bd\" points=\"%.1f,%.1f", profile_x(p, 0), profile_y(0));
    for (int k = 0; k < p->blocks; ++k) fprintf(f, " %.1f,%.1f", profile_x(p, k), profile_y(p->entropy[k]));
    fprintf(f, " %.1f,%.1f\"/>\n", profile_x(p, p->blocks - 1), profile_y(0));
  }
  fprintf(f, "<text x=\"%d\" y=\"%d\">0x0</text>\n", LEFT, PROFILE_TOP + PROFILE_H + 16);
  fprintf(f, "<text x=\"%d\" y=\"%d\" text-anchor=\"end\">0x%" PRIx64 "</text>\n", LEFT + PLOT_W,
          PROFILE_TOP + PROFILE_H + 16, (uint64_t)p->size);

  fprintf(f, "<text x=\"%d\" y=\"%d\" font-size=\"14\">count of each byte value, log scale "
             "(the most frequent: %" PRIu64 ")</text>\n", LEFT, HIST_TOP - 14, max);
  fprintf(f, "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"#999\"/>\n", LEFT, HIST_TOP + HIST_H,
          LEFT + PLOT_W, HIST_TOP + HIST_H);
  for (int v = 0; v < 256; ++v) {
    double h = bar_height(p->counts[v], max);
    if (h > 0)
      fprintf(f, "<rect x=\"%d\" y=\"%.1f\" width=\"%d\" height=\"%.1f\" fill=\"#e6550d\"><title>0x%02x: %" PRIu64
                 "</title></rect>\n", LEFT + v * BAR_W, HIST_TOP + HIST_H - h, BAR_W, h, v, p->counts[v]);
  }
  for (int v = 0; v < 256; v += 64)
    fprintf(f, "<text x=\"%d\" y=\"%d\">0x%02x</text>\n", LEFT + v * BAR_W, HIST_TOP + HIST_H + 16, v);
  fprintf(f, "<text x=\"%d\" y=\"%d\" text-anchor=\"end\">0xff</text>\n", LEFT + PLOT_W, HIST_TOP + HIST_H + 16);
  fputs("</svg>\n", f);
  /* The fprintf results are not tested one by one because the stream's error flag stays set after
     a failure. Errors that show up only when the buffer is flushed are caught at fclose in
     plot_write. */
  return ferror(f) ? -1 : 0;
}

/* ---- PNG ---- */

struct raster {
  /* Rows from the top down, three bytes a pixel and no padding: 848 * 540 * 3 = 1,373,760 bytes.
     fill and write_png both rely on this layout. */
  unsigned char *rgb;
};

/* Paints x0 up to but not including x1, and likewise for y, so adjoining rectangles do not overlap
   and an empty one paints nothing. Clipping to the image keeps writes inside the buffer. */
static void fill(struct raster *r, int x0, int y0, int x1, int y1, uint32_t colour) {
  if (x0 < 0) x0 = 0;
  if (y0 < 0) y0 = 0;
  if (x1 > WIDTH) x1 = WIDTH;
  if (y1 > HEIGHT) y1 = HEIGHT;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      unsigned char *px = r->rgb + 3 * ((size_t)y * WIDTH + (size_t)x);
      px[0] = (unsigned char)(colour >> 16), px[1] = (unsigned char)(colour >> 8), px[2] = (unsigned char)colour;
    }
}

/* ---- Text in the PNG: a 5x7 font of the characters the labels use ---- */

struct glyph {
  char c;
  /* Example: 0x11 is 10001 in binary and sets the outer two pixels of a row. */
  unsigned char rows[7]; /* five bits a row, the leftmost the highest */
};
/* A character without an entry, such as the space, leaves an empty cell. The table has no capital
   letters, so a new label needs lower case or new glyphs. */
static const struct glyph font[] = {
    {'(', {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}},
    {')', {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08}},
    {',', {0x00, 0x00, 0x00, 0x00, 0x0c, 0x04, 0x08}},
    {'-', {0x00, 0x00, 0x00, 0x1f, 0x00, 0x00, 0x00}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0c, 0x0c}},
    {'0', {0x0e, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0e}},
    {'1', {0x04, 0x0c, 0x04, 0x04, 0x04, 0x04, 0x0e}},
    {'2', {0x0e, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1f}},
    {'3', {0x1f, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0e}},
    {'4', {0x02, 0x06, 0x0a, 0x12, 0x1f, 0x02, 0x02}},
    {'5', {0x1f, 0x10, 0x1e, 0x01, 0x01, 0x11, 0x0e}},
    {'6', {0x06, 0x08, 0x10, 0x1e, 0x11, 0x11, 0x0e}},
    {'7', {0x1f, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0e, 0x11, 0x11, 0x0e, 0x11, 0x11, 0x0e}},
    {'9', {0x0e, 0x11, 0x11, 0x0f, 0x01, 0x02, 0x0c}},
    {':', {0x00, 0x0c, 0x0c, 0x00, 0x0c, 0x0c, 0x00}},
    {'a', {0x00, 0x00, 0x0e, 0x01, 0x0f, 0x11, 0x0f}},
    {'b', {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x1e}},
    {'c', {0x00, 0x00, 0x0e, 0x10, 0x10, 0x11, 0x0e}},
    {'d', {0x01, 0x01, 0x0d, 0x13, 0x11, 0x11, 0x0f}},
    {'e', {0x00, 0x00, 0x0e, 0x11, 0x1f, 0x10, 0x0e}},
    {'f', {0x06, 0x09, 0x08, 0x1c, 0x08, 0x08, 0x08}},
    {'g', {0x00, 0x0f, 0x11, 0x11, 0x0f, 0x01, 0x0e}},
    {'h', {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x11}},
    {'i', {0x04, 0x00, 0x0c, 0x04, 0x04, 0x04, 0x0e}},
    {'j', {0x02, 0x00, 0x06, 0x02, 0x02, 0x12, 0x0c}},
    {'k', {0x10, 0x10, 0x12, 0x14, 0x18, 0x14, 0x12}},
    {'l', {0x0c, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0e}},
    {'m', {0x00, 0x00, 0x1a, 0x15, 0x15, 0x11, 0x11}},
    {'n', {0x00, 0x00, 0x16, 0x19, 0x11, 0x11, 0x11}},
    {'o', {0x00, 0x00, 0x0e, 0x11, 0x11, 0x11, 0x0e}},
    {'p', {0x00, 0x00, 0x1e, 0x11, 0x1e, 0x10, 0x10}},
    {'q', {0x00, 0x00, 0x0d, 0x13, 0x0f, 0x01, 0x01}},
    {'r', {0x00, 0x00, 0x16, 0x19, 0x10, 0x10, 0x10}},
    {'s', {0x00, 0x00, 0x0e, 0x10, 0x0e, 0x01, 0x1e}},
    {'t', {0x08, 0x08, 0x1c, 0x08, 0x08, 0x09, 0x06}},
    {'u', {0x00, 0x00, 0x11, 0x11, 0x11, 0x13, 0x0d}},
    {'v', {0x00, 0x00, 0x11, 0x11, 0x11, 0x0a, 0x04}},
    {'w', {0x00, 0x00, 0x11, 0x11, 0x15, 0x15, 0x0a}},
    {'x', {0x00, 0x00, 0x11, 0x0a, 0x04, 0x0a, 0x11}},
    {'y', {0x00, 0x00, 0x11, 0x11, 0x0f, 0x01, 0x0e}},
    {'z', {0x00, 0x00, 0x1f, 0x02, 0x04, 0x08, 0x1f}},
};

static void draw_text(struct raster *r, int x, int y, const char *text, uint32_t colour) {
  /* A cell is six pixels wide, five for the glyph and one for the gap; the right-aligned labels in
     draw count on this width. */
  for (; *text != '\0'; ++text, x += 6) {
    for (size_t g = 0; g < sizeof font / sizeof font[0]; ++g) {
      if (font[g].c != *text) continue;
      for (int row = 0; row < 7; ++row)
        for (int col = 0; col < 5; ++col)
          if (font[g].rows[row] & (0x10 >> col)) fill(r, x + col, y + row, x + col + 1, y + row + 1, colour);
    }
  }
}

/* Paints from back to front, since each fill overwrites what lies under it: background, grid,
   profile, axis, bars, then labels. */
static void draw(struct raster *r, const struct byte_profile *p) {
  fill(r, 0, 0, WIDTH, HEIGHT, 0xffffff);
  for (int bits = 0; bits <= 8; bits += 2) {
    int y = (int)lround(profile_y(bits));
    fill(r, LEFT, y, LEFT + PLOT_W, y + 1, 0xdddddd);
  }
  /* The profile: each column filled up to the line between its neighbouring points. */
  for (int x = 0; x < PLOT_W && p->blocks > 0; ++x) {
    /* The profile is sampled at the middle of the pixel column. */
    double px = LEFT + x + 0.5;
    /* Finds the last point at or left of this column. The search starts again for each column, so
       its cost grows with the number of blocks. */
    int k = 0;
    while (k + 1 < p->blocks && profile_x(p, k + 1) <= px) ++k;
    double bits = p->entropy[k];
    /* Left of the first point and right of the last there is nothing to interpolate, so the
       nearest block's entropy is used and the profile runs level to the panel's edges. */
    if (k + 1 < p->blocks && px > profile_x(p, k)) {
      /* Example: between points at x 100 and 104 with entropies 2 and 6, the column at 101.5 gives
         t = 0.375 and 3.5 bits, which puts its top at y 153. The divisor is above zero because px
         lies strictly between the two points. */
      double t = (px - profile_x(p, k)) / (profile_x(p, k + 1) - profile_x(p, k));
      bits = p->entropy[k] + t * (p->entropy[k + 1] - p->entropy[k]);
    }
    int top = (int)lround(profile_y(bits));
    fill(r, LEFT + x, top, LEFT + x + 1, PROFILE_TOP + PROFILE_H, 0x9ecae1);
    /* The line is two pixels thick and drawn over the fill, so it shows even at zero entropy,
       where the fill is empty. */
    fill(r, LEFT + x, top - 1, LEFT + x + 1, top + 1, 0x3182bd);
  }
  fill(r, LEFT, PROFILE_TOP + PROFILE_H, LEFT + PLOT_W, PROFILE_TOP + PROFILE_H + 1, 0x999999);
  uint64_t max = max_count(p);
  for (int v = 0; v < 256; ++v) {
    int h = (int)lround(bar_height(p->counts[v], max));
    if (p->counts[v] > 0 && h == 0) h = 1;
    fill(r, LEFT + v * BAR_W, HIST_TOP + HIST_H - h, LEFT + (v + 1) * BAR_W, HIST_TOP + HIST_H, 0xe6550d);
  }
  fill(r, LEFT, HIST_TOP + HIST_H, LEFT + PLOT_W, HIST_TOP + HIST_H + 1, 0x999999);

  /* The labels of the SVG form, in the same places. */
  char text[128];
  const uint32_t ink = 0x333333;
  snprintf(text, sizeof text, "entropy along the file, bits per byte (whole file %.4f, %" PRId64 " bytes)",
           p->entropy_all, p->size);
  /* draw_text takes the top of the glyphs while SVG text is placed by its baseline, so the
     vertical offsets differ from those in write_svg. */
  draw_text(r, LEFT, PROFILE_TOP - 22, text, ink);
  for (int bits = 0; bits <= 8; bits += 2) {
    snprintf(text, sizeof text, "%d", bits);
    /* Moving up by 3 centres the seven glyph rows on the grid line. */
    draw_text(r, LEFT - 12, (int)lround(profile_y(bits)) - 3, text, ink);
  }
  draw_text(r, LEFT, PROFILE_TOP + PROFILE_H + 8, "0x0", ink);
  int n = snprintf(text, sizeof text, "0x%" PRIx64, (uint64_t)p->size);
  /* Right-aligns by the length snprintf returned: "0x400" has 5 characters, takes 30 pixels and
     starts at x 798. */
  draw_text(r, LEFT + PLOT_W - 6 * n, PROFILE_TOP + PROFILE_H + 8, text, ink);
  snprintf(text, sizeof text, "count of each byte value, log scale (the most frequent: %" PRIu64 ")", max);
  draw_text(r, LEFT, HIST_TOP - 22, text, ink);
  for (int v = 0; v < 256; v += 64) {
    snprintf(text, sizeof text, "0x%02x", v);
    draw_text(r, LEFT + v * BAR_W, HIST_TOP + HIST_H + 10, text, ink);
  }
  /* Four characters of six pixels make 24. */
  draw_text(r, LEFT + PLOT_W - 24, HIST_TOP + HIST_H + 10, "0xff", ink);
  /* Ticks under the histogram at 0x00, 0x40, 0x80, 0xc0 and 0xff. */
  for (int v = 0; v <= 256; v += 64)
    fill(r, LEFT + v * BAR_W - (v == 256), HIST_TOP + HIST_H, LEFT + v * BAR_W + 1 - (v == 256),
         HIST_TOP + HIST_H + 6, 0x999999);
}

static int write_png(FILE *f, const struct byte_profile *p) {
  struct raster r = {malloc((size_t)WIDTH * HEIGHT * 3)};
  if (r.rgb == NULL) return -1;
  draw(&r, p);
  /* With no handlers given, libpng's default error handler jumps back to the setjmp below. */
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
  png_infop info = png != NULL ? png_create_info_struct(png) : NULL;
  /* volatile: read after libpng's longjmp. */
  volatile int rc = -1;
  /* setjmp returns 0 when first called. A libpng error comes back here with a nonzero value, skips
     the block and leaves rc at -1, so the cleanup below runs either way. */
  if (png != NULL && info != NULL && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, f);
    png_set_IHDR(png, info, WIDTH, HEIGHT, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < HEIGHT; ++y) png_write_row(png, r.rgb + 3 * (size_t)y * WIDTH);
    png_write_end(png, NULL);
    rc = 0;
  }
  /* Either structure may be missing if its creation failed; libpng accepts NULL in its place. */
  png_destroy_write_struct(png != NULL ? &png : NULL, info != NULL ? &info : NULL);
  free(r.rgb);
  return rc;
}

static int ends_with(const char *s, const char *suffix) {
  size_t n = strlen(s), k = strlen(suffix);
  /* The length test comes first, or a name shorter than the suffix would make the pointer start
     before the string. Case is ignored, so ".PNG" works too. */
  return n >= k && strcasecmp(s + n - k, suffix) == 0;
}

int plot_write(const char *path, const struct byte_profile *p) {
  int svg = ends_with(path, ".svg"), png = ends_with(path, ".png");
  /* The name is checked before fopen, so an unsupported extension neither creates nor empties a
     file. */
  if (!svg && !png) return fail("cannot tell the image format of %s: name it .svg or .png", path);
  FILE *f = fopen(path, "wb");
  if (f == NULL) return fail("cannot write %s (%s)", path, strerror(errno));
  int rc = svg ? write_svg(f, p) : write_png(f, p);
  /* Saved now because fclose may change errno before the message is made. */
  int err = errno;
  /* Closing flushes the buffer, so a full disk may show only here. The close error is used only if
     the drawing itself succeeded. */
  if (fclose(f) != 0 && rc == 0) rc = -1, err = errno;
  if (rc != 0) return fail("cannot write %s (%s)", path, strerror(err));
  return EXIT_OK;
}
