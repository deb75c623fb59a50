// A translation unit of its own for the layer-check libraries, which consist of their layer.
