#pragma once

// A rectangle in pixels: origin and size (a size of 0 or less is empty).
struct KXRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool IsEmpty() const { return width <= 0 || height <= 0; }
    int Right() const { return x + width; }
    int Bottom() const { return y + height; }
    bool Contains(int px, int py) const { return !IsEmpty() && px >= x && py >= y && px < Right() && py < Bottom(); }
    bool operator==(const KXRect&) const = default;
};
