"""corvane: browser automation for programs and agents. The engine is the
extension module corvane._native."""
