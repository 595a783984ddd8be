#pragma once

// How a text is placed in its rectangle.
struct KXTextFormat {
    enum HAlign { kLeft, kCenter, kRight };
    enum VAlign { kTop, kMiddle, kBottom };
    enum Ellipsis { kNoEllipsis, kEllipsisEnd, kEllipsisMiddle };

    HAlign hAlign = kLeft;
    VAlign vAlign = kTop;
    bool wrap = false;
    Ellipsis ellipsis = kNoEllipsis;
};
