/*
 * Renders the program's footer, app icon, stop buttons and toolbar pictures into named QImages,
 * which allDrawings collects in one list. Each toolbar picture is a function of a painter and a
 * Look. tool() gives it a transparent, antialiased 64 px canvas, and allDrawings renders each one
 * twice: with the light Look under its plain name, and with the dark Look under the name plus
 * "White". The shared helpers build sheets, folds, tape strips and scissors in local coordinates,
 * so callers place them with translate, rotate and scale between save and restore. Several
 * pictures tell the two looks apart by whether the paper alpha is 255.
 */
#include "Drawings.h"
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtMath>
#include <functional>

namespace art {

namespace {

// The toolbar pictures are drawn on 64 px and shown at 32 px, so every stroke is at least 4 px wide
// here (2 px on screen) and details sit on whole or half pixels of the smaller size.
constexpr int ToolSize = 64;
constexpr qreal Stroke = 4.0;

// One look per background: the plain pictures sit on light toolbars, the "White" twins on dark ones.
struct Look {
    QColor ink; // outlines and solid parts
    QColor paper; // the inside of sheets
    QColor faint; // lines of "writing" on sheets
    // Accent colours: amber fills the tape, red the scissor handles, blue the news photo and the
    // globe's sea, and violet the zip track and slider.
    QColor amber;
    QColor red;
    QColor blue;
    QColor violet;
};

const Look& lightLook()
{
    // Built once on first call as a function-local static and returned by reference. faint is ink
    // at alpha 120.
    static const Look l { QColor(0x3a, 0x43, 0x52), QColor(0xff, 0xff, 0xff), QColor(0x3a, 0x43, 0x52, 120),
        QColor(0xf2, 0xa6, 0x2c), QColor(0xe0, 0x4f, 0x3c), QColor(0x2f, 0x7d, 0xe1),
        QColor(0x7a, 0x5c, 0xd6) };
    return l;
}

const Look& darkLook()
{
    // Sheets stay translucent on dark toolbars: an opaque white sheet would glare next to light strokes.
    static const Look l { QColor(0xee, 0xf1, 0xf6), QColor(0xff, 0xff, 0xff, 34),
        QColor(0xee, 0xf1, 0xf6, 140), QColor(0xff, 0xc2, 0x4d), QColor(0xff, 0x7c, 0x68),
        QColor(0x6a, 0xb2, 0xff), QColor(0xa9, 0x93, 0xff) };
    return l;
}

QPen pen(const QColor& c, qreal width)
{
    // Round caps reach half the width past each end point, so a 4 px line from x 20 to 34 covers
    // 18 to 36.
    return QPen(c, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

QImage canvas(int w, int h)
{
    // A new QImage holds undefined pixels, so the fill to transparent is needed before anything is
    // painted over it.
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}

void prepare(QPainter& p)
{
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
}

// A sheet with its top right corner folded over.
QPainterPath sheet(const QRectF& r, qreal fold)
{
    QPainterPath path;
    path.moveTo(r.left(), r.top());
    // The outline runs clockwise from top left and cuts the top right corner diagonally; r (13, 5,
    // 38, 22) with fold 11 gives (13,5), (40,5), (51,16), (51,27), (13,27).
    path.lineTo(r.right() - fold, r.top());
    path.lineTo(r.right(), r.top() + fold);
    path.lineTo(r.right(), r.bottom());
    path.lineTo(r.left(), r.bottom());
    path.closeSubpath();
    return path;
}

// Draws only the two inner edges of the flap, an L from the diagonal's start down and across to
// its end, with no brush. It must come after the sheet so it lies on top, and it leaves the pen
// and brush changed for the caller.
void drawFold(QPainter& p, const QRectF& r, qreal fold, const Look& look, qreal width)
{
    QPainterPath corner;
    corner.moveTo(r.right() - fold, r.top());
    corner.lineTo(r.right() - fold, r.top() + fold);
    corner.lineTo(r.right(), r.top() + fold);
    p.setPen(pen(look.ink, width));
    p.setBrush(Qt::NoBrush);
    p.drawPath(corner);
}

// A strip of tape with torn ends, centred on the origin, long along y.
QPainterPath tapeStrip(qreal w, qreal h)
{
    QPainterPath path;
    const int teeth = 3;
    // With w 10 and three teeth, each tooth is 3.33 wide and the notches sit 2 px inside the ends,
    // at x -3.33, 0 and 3.33.
    const qreal tooth = w / teeth;
    const qreal depth = 2.0;
    path.moveTo(-w / 2, -h / 2);
    for (int i = 0; i < teeth; ++i) {
        path.lineTo(-w / 2 + tooth * (i + 0.5), -h / 2 + depth);
        path.lineTo(-w / 2 + tooth * (i + 1), -h / 2);
    }
    path.lineTo(w / 2, h / 2);
    // The bottom edge is walked right to left so that both torn ends and the straight sides form
    // one closed outline.
    for (int i = teeth - 1; i >= 0; --i) {
        path.lineTo(-w / 2 + tooth * (i + 0.5), h / 2 - depth);
        path.lineTo(-w / 2 + tooth * i, h / 2);
    }
    path.closeSubpath();
    return path;
}

// Scissors with the pivot at the origin and the tips pointing up (towards negative y).
// `scale` 1 fits a 60 px tall space.
void drawScissors(QPainter& p, const Look& look, qreal scale, const QColor& handles)
{
    // Save and restore keep the scale and any pen or brush set here from leaking into the caller.
    p.save();
    p.scale(scale, scale);
    for (int side : { -1, 1 }) {
        // The half whose handle lies on `side` carries the blade that ends on the other side.
        const QPointF tip(-side * 8.0, -27.0);
        const QPointF heel(side * 3.5, 6.0);
        // dir is the unit vector from heel to tip, and nrm is dir turned a quarter turn, used to
        // give the blade its width.
        const QPointF dir = (tip - heel) / std::hypot(tip.x() - heel.x(), tip.y() - heel.y());
        const QPointF nrm(-dir.y(), dir.x());
        QPainterPath blade;
        // The blade is 6.4 wide at the heel and about 6.8 at the pivot (3.8 on one side, 3.0 on
        // the other), then curves to a point at the tip.
        blade.moveTo(heel + nrm * 3.2);
        blade.lineTo(QPointF(0, 0) + nrm * 3.8);
        blade.quadTo(tip * 0.6 + nrm * 3.4, tip);
        blade.quadTo(tip * 0.6 - nrm * 1.2, QPointF(0, 0) - nrm * 3.0);
        blade.lineTo(heel - nrm * 3.2);
        blade.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(look.ink);
        p.drawPath(blade);

        // Each ring is centred at (±10.5, 18.5); the shank runs from the heel to a point 6 above
        // the ring's centre and 1.5 nearer the middle.
        const QPointF loop(side * 10.5, 18.5);
        p.setPen(pen(handles, 5.0));
        p.drawLine(heel, loop + QPointF(-side * 1.5, -6.0));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(loop, 6.8, 7.4);
    }
    p.setPen(Qt::NoPen);
    // On the dark look the translucent paper would let the blades show through the screw, so an
    // opaque dark grey is used instead.
    p.setBrush(look.paper.alpha() == 255 ? look.paper : QColor(0x2a, 0x2f, 0x38));
    p.drawEllipse(QPointF(0, 0), 1.8, 1.8);
    p.restore();
}

// --- toolbar pictures ---------------------------------------------------------------------------

void drawTape(QPainter& p, const Look& look)
{
    // Two parts of one file, held together by two strips of tape across the gap.
    const QRectF top(13, 5, 38, 22);
    // The halves span y 5 to 27 and 37 to 59, leaving a 10 px gap centred on y 32, where the tape
    // is drawn. Only the top half has the fold.
    const QRectF bottom(13, 37, 38, 22);
    const qreal fold = 11;
    p.setPen(pen(look.ink, Stroke));
    p.setBrush(look.paper);
    p.drawPath(sheet(top, fold));
    p.drawRect(bottom);
    drawFold(p, top, fold, look, Stroke);

    p.setPen(pen(look.faint, 3));
    p.drawLine(QPointF(20, 13), QPointF(34, 13));
    p.drawLine(QPointF(20, 20), QPointF(44, 20));
    p.drawLine(QPointF(20, 45), QPointF(44, 45));
    p.drawLine(QPointF(20, 52), QPointF(37, 52));

    QColor tape = look.amber;
    // Alpha 235 lets a hint of the sheet edges show through the tape.
    tape.setAlpha(235);
    QColor edge = look.amber.darker(135);
    // Each strip is centred on the gap at y 32; being 19 long it spans y 22.5 to 41.5 and so
    // overlaps both sheets.
    for (const auto& [x, angle] : { std::pair { 23.5, -9.0 }, std::pair { 41.5, 8.0 } }) {
        p.save();
        p.translate(x, 32);
        p.rotate(angle);
        p.setPen(pen(edge, 1.5));
        p.setBrush(tape);
        p.drawPath(tapeStrip(10, 19));
        p.restore();
    }
}

void drawCut(QPainter& p, const Look& look)
{
    // Scissors on a dashed cutting line.
    QPen dash = pen(look.faint, 3);
    dash.setCapStyle(Qt::FlatCap);
    // Dash lengths count in pen widths: at width 3 this is a 4.2 px dash and a 3.6 px gap. Flat
    // caps keep the dashes at that length.
    dash.setDashPattern({ 1.4, 1.2 });
    p.setPen(dash);
    p.drawLine(QPointF(3, 51), QPointF(61, 51));

    p.save();
    p.translate(31, 30);
    // Rotating by -90 turns the tips from up to left and puts the handle rings to the right of the
    // pivot at (31, 30).
    p.rotate(-90);
    drawScissors(p, look, 1.0, look.red);
    p.restore();
}

void drawCompress(QPainter& p, const Look& look)
{
    // A file closed with a zip.
    const QRectF r(13, 5, 38, 54);
    const qreal fold = 11;
    p.setPen(pen(look.ink, Stroke));
    p.setBrush(look.paper);
    p.drawPath(sheet(r, fold));
    drawFold(p, r, fold, look, Stroke);

    p.setPen(Qt::NoPen);
    QColor track = look.violet;
    // The dark look gets a stronger track, alpha 110 against 70, to stand out on the translucent
    // paper.
    track.setAlpha(look.paper.alpha() == 255 ? 70 : 110);
    p.setBrush(track);
    p.drawRect(QRectF(26, 7, 12, 29));
    p.setBrush(look.ink);
    // Seven teeth 4 px apart alternate between x 27 and 32, so they interlock; the last starts at
    // y 32 and ends at 34.6, just above the slider at 35.
    for (int i = 0; i < 7; ++i) {
        const qreal y = 8 + i * 4;
        p.drawRoundedRect(QRectF(i % 2 ? 32 : 27, y, 5, 2.6), 0.8, 0.8);
    }
    // the slider and its pull
    p.setBrush(look.violet);
    p.setPen(pen(look.ink, 2.5));
    p.drawRoundedRect(QRectF(26.5, 35, 11, 8), 2.5, 2.5);
    p.setBrush(Qt::NoBrush);
    p.setPen(pen(look.ink, 3));
    // The pull hangs below the slider, from y 43 to 53.
    p.drawRoundedRect(QRectF(28.5, 43, 7, 10), 2.5, 2.5);
}

void drawNews(QPainter& p, const Look& look)
{
    // A newspaper with a headline, a photo and columns of text.
    QPainterPath page;
    // The page runs from x 14 to 56 with a rounded bottom right corner; below y 24 the outline
    // widens left to x 8, which forms a back flap with a rounded bottom left corner.
    page.moveTo(14, 10);
    page.lineTo(56, 10);
    page.lineTo(56, 49);
    page.quadTo(56, 54, 51, 54);
    page.lineTo(12, 54);
    page.quadTo(8, 54, 8, 50);
    page.lineTo(8, 24);
    page.lineTo(14, 24);
    page.closeSubpath();
    p.setPen(pen(look.ink, Stroke));
    p.setBrush(look.paper);
    p.drawPath(page);
    // This line separates the flap from the front page.
    p.drawLine(QPointF(14, 24), QPointF(14, 50));

    p.setPen(pen(look.ink, 4));
    p.drawLine(QPointF(21, 18), QPointF(49, 18));
    p.setPen(Qt::NoPen);
    p.setBrush(look.blue);
    p.drawRoundedRect(QRectF(20, 25, 13, 11), 1.5, 1.5);
    p.setPen(pen(look.faint, 3));
    p.drawLine(QPointF(38, 26.5), QPointF(49, 26.5));
    p.drawLine(QPointF(38, 34), QPointF(49, 34));
    p.drawLine(QPointF(21, 43), QPointF(49, 43));
}

void drawGlobe(QPainter& p, const Look& look)
{
    const QPointF c(32, 32);
    const qreal r = 24;
    // The gradient's centre sits up and left of the globe's centre, so the sea is lighter there
    // and darker towards the bottom right.
    QRadialGradient sea(c - QPointF(8, 8), r * 1.6);
    QColor a = look.blue, b = look.blue;
    a.setAlpha(look.paper.alpha() == 255 ? 40 : 70);
    b.setAlpha(look.paper.alpha() == 255 ? 110 : 150);
    sea.setColorAt(0, a);
    sea.setColorAt(1, b);
    p.setPen(Qt::NoPen);
    p.setBrush(sea);
    p.drawEllipse(c, r, r);

    p.setBrush(Qt::NoBrush);
    p.setPen(pen(look.ink, 3));
    // The meridian is an ellipse 10.5 wide and as tall as the globe, so it touches the outline at
    // the poles.
    p.drawEllipse(c, 10.5, r);
    p.drawLine(QPointF(c.x() - r, c.y()), QPointF(c.x() + r, c.y()));
    // half = sqrt(576 - 156.25), about 20.5, so the parallels at y ±12.5 end exactly on the
    // outline.
    const qreal half = std::sqrt(r * r - 12.5 * 12.5);
    p.drawLine(QPointF(c.x() - half, c.y() - 12.5), QPointF(c.x() + half, c.y() - 12.5));
    p.drawLine(QPointF(c.x() - half, c.y() + 12.5), QPointF(c.x() + half, c.y() + 12.5));
    // The outline comes last so it covers the ends of the grid lines.
    p.setPen(pen(look.ink, Stroke));
    p.drawEllipse(c, r, r);
}

// The stop button of a row: drawn at twice its 32 px size.
void drawCancel(QPainter& p, const QColor& disc, const QColor& cross)
{
    p.setPen(Qt::NoPen);
    p.setBrush(disc);
    // Radius 27 of 64 leaves a 5 px margin, 2.5 px at the shown 32 px.
    p.drawEllipse(QPointF(32, 32), 27, 27);
    p.setPen(pen(cross, 6));
    const qreal a = 10;
    p.drawLine(QPointF(32 - a, 32 - a), QPointF(32 + a, 32 + a));
    p.drawLine(QPointF(32 - a, 32 + a), QPointF(32 + a, 32 - a));
}

// --- the others ---------------------------------------------------------------------------------

QImage footer()
{
    // Translucent, so the strip shades whatever window colour lies below it, light or dark.
    QImage img = canvas(16, 24);
    QPainter p(&img);
    // The strip runs from slightly light at the top to slightly dark at the bottom, then gets a
    // dark line and a white highlight in its first two rows. Only whole-pixel fills are used, so
    // antialiasing is not switched on here.
    QLinearGradient g(0, 0, 0, 24);
    g.setColorAt(0, QColor(255, 255, 255, 46));
    g.setColorAt(1, QColor(0, 0, 0, 22));
    p.fillRect(img.rect(), g);
    p.fillRect(QRect(0, 0, 16, 1), QColor(0, 0, 0, 48));
    p.fillRect(QRect(0, 1, 16, 1), QColor(255, 255, 255, 40));
    return img;
}

QImage appIcon()
{
    // A sheet cut into three parts that drift apart; each part's colour band and dots tell its number.
    QImage img = canvas(128, 128);
    QPainter p(&img);
    prepare(p);

    // The parts are 70 wide; shifts of -3, 3 and -1 offset them sideways. Their top and bottom
    // values leave 7 px gaps, centred on y 45.5 and 84.5.
    const qreal left = 17, right = 87, fold = 20;
    struct Part {
        qreal top, bottom, shift;
        QColor band;
    };
    const Part parts[] = {
        { 8, 42, -3, QColor(0x2f, 0x7d, 0xe1) },
        { 49, 81, 3, QColor(0x1f, 0xb0, 0x8a) },
        { 88, 120, -1, QColor(0xf2, 0xa6, 0x2c) },
    };
    const QColor ink(0x4a, 0x54, 0x63);
    const QColor lines(0xc4, 0xcb, 0xd4);

    int number = 0;
    for (const Part& part : parts) {
        ++number;
        const QRectF r(left + part.shift, part.top, right - left, part.bottom - part.top);
        // Only the first part keeps the folded corner. The immediately invoked lambda lets shape
        // stay const for the other two.
        const QPainterPath shape = number == 1 ? sheet(r, fold) : [&] {
            QPainterPath path;
            path.addRect(r);
            return path;
        }();

        // soft shadow
        for (int i = 3; i >= 1; --i) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 0, 0, 14));
            p.drawPath(shape.translated(0, i * 1.2));
        }

        QLinearGradient paper(r.topLeft(), r.bottomLeft());
        paper.setColorAt(0, QColor(0xff, 0xff, 0xff));
        paper.setColorAt(1, QColor(0xf1, 0xf4, 0xf8));
        p.setBrush(paper);
        p.setPen(Qt::NoPen);
        p.drawPath(shape);

        p.save();
        // The clip makes the 14 px band follow the shape, including the folded corner.
        p.setClipPath(shape);
        p.fillRect(QRectF(r.left(), r.top(), 14, r.height()), part.band);
        p.restore();

        for (int d = 0; d < number; ++d)
            p.setBrush(Qt::white), p.drawEllipse(QPointF(r.left() + 7, r.top() + 8 + d * 8), 2.6, 2.6);

        p.setPen(pen(lines, 4));
        // The first part starts its lines lower, leaving room for the coloured heading drawn at
        // top + 12.
        const qreal firstLine = r.top() + (number == 1 ? 26 : 9);
        for (qreal y = firstLine; y < r.bottom() - 5; y += 8) {
            // For part two, lines fall at y 58, 66 and 74; 74 / 8 = 9 and 9 % 3 = 0, so that line
            // alone is shortened, ending at 65 instead of 77.
            const qreal end = (int(y) / 8) % 3 == 0 ? r.right() - 22 : r.right() - 10;
            p.drawLine(QPointF(r.left() + 22, y), QPointF(end, y));
        }
        if (number == 1) {
            p.setPen(pen(part.band, 5));
            p.drawLine(QPointF(r.left() + 22, r.top() + 12), QPointF(r.right() - 34, r.top() + 12));
        }

        p.setBrush(Qt::NoBrush);
        p.setPen(pen(ink, 3));
        p.drawPath(shape);
        if (number == 1) {
            QPainterPath corner;
            corner.moveTo(r.right() - fold, r.top());
            corner.lineTo(r.right() - fold, r.top() + fold);
            corner.lineTo(r.right(), r.top() + fold);
            p.setBrush(QColor(0xdd, 0xe3, 0xea));
            p.drawPath(corner);
        }
    }

    // the cuts, continuing beyond the sheet
    QPen dash = pen(ink, 2.5);
    dash.setCapStyle(Qt::FlatCap);
    dash.setDashPattern({ 1.6, 1.6 });
    p.setPen(dash);
    // The dashes sit on the gap midpoints and carry the cuts out past the sheet's edges; the upper
    // cut's right side is taken by the scissors at x 110.
    p.drawLine(QPointF(2, 45.5), QPointF(12, 45.5));
    p.drawLine(QPointF(2, 84.5), QPointF(12, 84.5));
    p.drawLine(QPointF(94, 84.5), QPointF(124, 84.5));

    p.save();
    p.translate(110, 45.5);
    p.rotate(-90);
    // At scale 0.56 the scissors, about 60 px at scale 1, shrink to roughly 34 px; the light look
    // gives dark blades to match the icon.
    drawScissors(p, lightLook(), 0.56, QColor(0xe0, 0x4f, 0x3c));
    p.restore();
    return img;
}

QImage tool(const std::function<void(QPainter&, const Look&)>& draw, const Look& look)
{
    QImage img = canvas(ToolSize, ToolSize);
    QPainter p(&img);
    prepare(p);
    draw(p, look);
    return img;
}

QImage cancel(const QColor& disc, const QColor& cross)
{
    QImage img = canvas(64, 64);
    QPainter p(&img);
    prepare(p);
    drawCancel(p, disc, cross);
    return img;
}

} // namespace

QList<Drawing> allDrawings()
{
    QList<Drawing> out;
    out.append({ QStringLiteral("picFooter"), footer() });
    out.append({ QStringLiteral("picAppIcon"), appIcon() });

    // Four stop buttons: normal and pressed, each for light toolbars and, as "White", for dark
    // ones.
    out.append({ QStringLiteral("picCancel"), cancel(QColor(0x8e, 0x96, 0xa1), Qt::white) });
    out.append({ QStringLiteral("picCancelPressed"), cancel(QColor(0x55, 0x5d, 0x6a), Qt::white) });
    out.append(
        { QStringLiteral("picCancelWhite"), cancel(QColor(0xaa, 0xb1, 0xbb), QColor(0x26, 0x2a, 0x31)) });
    out.append({ QStringLiteral("picCancelPressedWhite"),
        cancel(QColor(0xec, 0xef, 0xf3), QColor(0x1c, 0x1f, 0x25)) });

    // Each entry is drawn by the loop below with both looks, so five entries yield ten images.
    const std::pair<const char*, std::function<void(QPainter&, const Look&)>> tools[] = {
        { "picToolTape", drawTape },
        { "picToolCut", drawCut },
        { "picToolCompress", drawCompress },
        { "picToolNews", drawNews },
        { "picToolTarnwick", drawGlobe },
    };
    for (const auto& [name, draw] : tools) {
        out.append({ QString::fromLatin1(name), tool(draw, lightLook()) });
        out.append({ QString::fromLatin1(name) + QStringLiteral("White"), tool(draw, darkLook()) });
    }
    return out;
}

} // namespace art
