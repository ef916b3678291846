#pragma once

// Where the rows being dragged between the result lists come from.
enum class DragOrigin { None, Found, Chosen };
