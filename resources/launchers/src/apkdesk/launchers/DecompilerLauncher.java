package apkdesk.launchers;

import java.io.File;
import java.io.IOException;
import java.io.OutputStream;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.stream.Stream;

/**
 * Runs Debian's procyon on a jar or class file and writes the sources as .java files into a
 * folder beside it (NAME-src, or the folder given after it), so that they can be opened in an
 * editor. The log gets a summary
 * and whatever procyon reports as failing, not megabytes of source.
 */
public final class DecompilerLauncher {
    private DecompilerLauncher() {
    }

    public static void main(String[] args) throws Exception {
        if (args.length == 0 || args[0].startsWith("-")) {
            com.strobel.decompiler.DecompilerDriver.main(args);
            return;
        }
        int status = 0;
        // A second argument that is no file to decompile is where the sources go.
        if (args.length == 2 && !new File(args[1]).isFile()) {
            status = decompile(new File(args[0]), new File(args[1])) ? 0 : 1;
        } else {
            for (String input : args) {
                if (!decompile(new File(input), outputFolder(new File(input))))
                    status = 1;
            }
        }
        System.out.flush();
        System.exit(status);
    }

    static File outputFolder(File input) {
        String name = input.getName();
        final int dot = name.lastIndexOf('.');
        if (dot > 0)
            name = name.substring(0, dot);
        return new File(input.getAbsoluteFile().getParentFile(), name + "-src");
    }

    private static boolean decompile(File input, File out) throws Exception {
        if (!input.isFile()) {
            System.err.println("E: no such file: " + input);
            return false;
        }
        Files.createDirectories(out.toPath());
        final PrintStream original = System.out;
        final CountingStream counter = new CountingStream(original);
        System.setOut(new PrintStream(counter, true, StandardCharsets.UTF_8));
        try {
            com.strobel.decompiler.DecompilerDriver.main(new String[] {"-o", out.getPath(), input.getPath()});
        } finally {
            System.out.flush();
            counter.finish();
            System.setOut(original);
        }
        final long files = countJava(out.toPath());
        System.out.println("I: " + counter.decompiled + " classes of " + input.getName() + " decompiled: " + files
                           + " .java files in " + out);
        return files > 0;
    }

    private static long countJava(Path dir) throws IOException {
        try (Stream<Path> walk = Files.walk(dir)) {
            return walk.filter(p -> p.toString().endsWith(".java")).count();
        }
    }

    // Counts procyon's "Decompiling NAME..." progress lines and passes every other line on:
    // those are the failures worth reading.
    private static final class CountingStream extends OutputStream {
        private final PrintStream target;
        private final java.io.ByteArrayOutputStream line = new java.io.ByteArrayOutputStream();
        long decompiled = 0;

        CountingStream(PrintStream target) {
            this.target = target;
        }

        @Override
        public void write(int b) {
            line.write(b);
            if (b == '\n')
                endLine();
        }

        @Override
        public void flush() {
            target.flush();
        }

        void finish() {
            if (line.size() > 0)
                endLine();
            target.flush();
        }

        private void endLine() {
            final String text = line.toString(StandardCharsets.UTF_8);
            line.reset();
            if (text.startsWith("Decompiling ")) {
                decompiled++;
                return;
            }
            target.print(text);
        }
    }
}
