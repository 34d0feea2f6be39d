#include "Utf8Detector.h"

namespace prjtray {

void Utf8Detector::feed(QByteArrayView bytes)
{
    for (qsizetype i = 0; m_valid && i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (m_need > 0) {
            if (b < m_low || b > m_high) {
                m_valid = false;
                break;
            }
            m_low = 0x80;
            m_high = 0xBF;
            if (m_first.isEmpty()) m_current += char(b);
            if (--m_need == 0 && m_first.isEmpty()) m_first = m_current;
            continue;
        }
        if (b < 0x80) continue;
        // The lead byte decides the length and, for the first continuation byte, the range
        // that keeps out overlong forms, surrogates and code points above U+10FFFF.
        m_low = 0x80;
        m_high = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            m_need = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            m_need = 2;
            if (b == 0xE0) m_low = 0xA0;
            if (b == 0xED) m_high = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            m_need = 3;
            if (b == 0xF0) m_low = 0x90;
            if (b == 0xF4) m_high = 0x8F;
        } else {
            m_valid = false;
            break;
        }
        if (m_first.isEmpty()) m_current = QByteArray(1, char(b));
    }
}

} // namespace prjtray
