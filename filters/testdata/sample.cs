using System;
using System.Collections.Generic;
namespace Sample {
  public interface IShape { double Area(); string Name { get; } }
  public abstract class Shape : IShape {
    public abstract double Area();
    public virtual string Name { get { return GetType().Name; } }
    public event EventHandler Changed;
    protected void OnChanged() { if (Changed != null) Changed(this, EventArgs.Empty); }
  }
  public class Circle : Shape { double r; public Circle(double r) { this.r = r; } public override double Area() { return Math.PI * r * r; } }
  public class Rect : Shape { double w, h; public Rect(double w, double h) { this.w = w; this.h = h; } public override double Area() { return w * h; }
    public override string Name { get { return "Rect " + w + "x" + h; } } }
  public struct Point { public int X, Y; public Point(int x, int y) { X = x; Y = y; } }
  public static class Program {
    const int Limit = 42;
    static readonly int[] Table = { 1, 2, 3, 5, 8, 13, 21, 34 };
    public static T Max<T>(List<T> items) where T : IComparable<T> { T best = items[0]; foreach (var i in items) if (i.CompareTo(best) > 0) best = i; return best; }
    static int Fib(int n) { return n < 2 ? n : Fib(n - 1) + Fib(n - 2); }
    static string Describe(IShape s) { try { return s.Name + ": " + s.Area().ToString("F2"); } catch (Exception e) { return e.Message; } finally { Console.Write(""); } }
    public static int Main(string[] args) {
      var shapes = new List<IShape> { new Circle(1), new Rect(2, 3), new Circle(2.5) };
      foreach (var s in shapes) Console.WriteLine(Describe(s));
      var p = new Point(3, 4);
      Console.WriteLine(Fib(10) + p.X + p.Y + Table[3] + Limit);
      Console.WriteLine(Max(new List<int> { 3, 9, 4 }));
      return 0;
    }
  }
}
