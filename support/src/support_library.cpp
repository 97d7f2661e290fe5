// The support library: logging, tracing, diagnostics, the XML store and system utilities.
