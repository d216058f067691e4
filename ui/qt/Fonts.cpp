/*
 * Maps the dialog templates' two Gothic face names to substitute faces and builds QFonts by face
 * name, marking only the fixed-pitch face so Qt's fallback matching prefers a monospaced font.
 */
#include "ui/qt/Fonts.h"

#include <QString>

#include "ui/DialogTemplate.h"

namespace kx {

void RegisterFontSubstitutes()
{
    // The face names come in as string_views, so they are converted from UTF-8 with an explicit
    // length rather than relying on a terminating null.
    QFont::insertSubstitution(QString::fromUtf8(kGothicFace.data(), static_cast<qsizetype>(kGothicFace.size())),
                              QStringLiteral("IPAGothic"));
    QFont::insertSubstitution(QString::fromUtf8(kPGothicFace.data(), static_cast<qsizetype>(kPGothicFace.size())),
                              QStringLiteral("IPAPGothic"));
}

QFont MakeFaceFont(std::string_view face, int points)
{
    QFont font(QString::fromUtf8(face.data(), static_cast<qsizetype>(face.size())), points);
    // Only kGothicFace counts as fixed pitch; kPGothicFace and any other name get the sans-serif
    // hint, which Qt uses when the named face cannot be found.
    const bool fixedPitch = face == kGothicFace;
    font.setFixedPitch(fixedPitch);
    font.setStyleHint(fixedPitch ? QFont::TypeWriter : QFont::SansSerif);
    return font;
}

QFont MakeGothicFont(int points)
{
    return MakeFaceFont(kGothicFace, points);
}
QFont MakePGothicFont(int points)
{
    return MakeFaceFont(kPGothicFace, points);
}

}  // namespace kx
