"""Ends this process when the one that started it ends, so that a crashed test leaves nothing behind."""
import os
import threading


def exit_with_parent(poll_seconds=0.2):
    parent = os.getppid()

    def watch():
        # A parent that ends hands this process over to another: the parent id changes.
        while os.getppid() == parent:
            threading.Event().wait(poll_seconds)
        os._exit(0)

    threading.Thread(target=watch, name="parent-watch", daemon=True).start()
