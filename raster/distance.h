// The stamp processors. The reference spreads the shoulder from every edge pixel (ClassifyRow), at
// a cost that grows with the square of the shoulder radius at corners. The distance processor
// finds, for every pixel, the chessboard distance d to the nearest drawn pixel (capped at the
// radius) with a forward pass as rows arrive and a backward pass over blocks of rows, then looks
// the power up as ShoulderRamp[d]. Whenever the ramp never decreases, which validated settings
// always give, both produce the same jobs; the distance processor does constant work per pixel
// whatever the radius. It splits the page into column strips (each computed with R columns more on
// either side, so that they need nothing from each other) and runs them on several threads; the
// run-encoded rows are encoded side by side and sent in order.
#pragma once
#include <cstddef>
#include <cstdint>

struct PDEVICE;

enum StampProcessor : uint8_t {
    kStampReference = 0,
    kStampDistance = 1,
};

// True when ShoulderRamp never decreases over the distances 0 .. ShoulderRadius - 1.
bool ShoulderRampRises(const PDEVICE* pdev);

// STARTDOC, after BuildShoulders: picks the processor of the document. The distance processor runs
// when the ramp rises, the radius is not 0 and its buffers could be allocated, unless the
// environment variable STAMPQRX_STAMP is "reference". STAMPQRX_THREADS sets its threads (default:
// the cores, at most 8).
void ChooseStampProcessor(PDEVICE* pdev);
StampProcessor StampProcessorOf(const PDEVICE* pdev);
// Frees the distance processor's buffers (DISABLE, or a new document).
void ReleaseStampWork(PDEVICE* pdev);

// Band rows in memory: row k of a run of rows is at base + (k / perPiece) pieces + (k % perPiece)
// strides, the band's 64-KB pieces (perPiece 0: one piece).
struct BandRows {
    uint8_t* base;
    uint32_t stride;
    int32_t perPiece;
    uint32_t pieceBytes;
    uint8_t* Row(int32_t k) const {
        if (perPiece <= 0) return base + size_t(k) * stride;
        return base + size_t(k / perPiece) * pieceBytes + size_t(k % perPiece) * stride;
    }
};

// The distance processor's halves of ProcessRows (for a whole band at once when the band output
// hands it over) and FlushRows: rows come in page order from row 0; each row is emitted, or
// dropped, exactly as the reference would, though up to a hundred rows later. Afterwards the band
// rows are white and PrevRow holds the last.
void DistanceProcessRows(PDEVICE* pdev, int32_t firstRow, int32_t count, const BandRows& rows);
void DistanceFlushRows(PDEVICE* pdev);

// Whether a row emitted now can write anything: false for a fenced job whose fence is missing or
// does not reach the row, so that neither processor computes rows nobody sees.
bool RowCanBeEmitted(const PDEVICE* pdev, int32_t row);

// The end of the band that rows first .. first + count - 1 belong to (the rows processed at this
// NEXTBAND), or first + count for rows outside the current band.
int32_t BandEndOf(const PDEVICE* pdev, int32_t first, int32_t count);
