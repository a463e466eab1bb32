# Install rules of the app tree, the desktop entry and the MIME package (filled in next).
