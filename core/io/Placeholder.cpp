// Replaced as soon as the layer has real sources.
